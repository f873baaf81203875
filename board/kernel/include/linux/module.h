/*
 * Board kernel: modules.
 *
 * The modules are linked into the board process. module_init/module_exit
 * publish the two entry points under the module's name (KBUILD_MODNAME, given
 * by the build as on a real kernel) as __kvt_module_init_<name> and
 * __kvt_module_exit_<name>; the board's module table refers to them.
 */
#ifndef _BOARD_LINUX_MODULE_H
#define _BOARD_LINUX_MODULE_H
#include <linux/types.h>
#include <linux/init.h>

struct module {
    const char *name;
};
#define THIS_MODULE ((struct module *)0)

typedef int (*kvt_initcall_t)(void);
typedef void (*kvt_exitcall_t)(void);

#define __KVT_MODSYM2(kind, name) __kvt_module_##kind##_##name
#define __KVT_MODSYM(kind, name) __KVT_MODSYM2(kind, name)

#define module_init(fn) kvt_initcall_t __KVT_MODSYM(init, KBUILD_MODNAME) = fn
#define module_exit(fn) kvt_exitcall_t __KVT_MODSYM(exit, KBUILD_MODNAME) = fn

#define MODULE_LICENSE(x)
#define MODULE_AUTHOR(x)
#define MODULE_DESCRIPTION(x)
#define MODULE_VERSION(x)
/* Every symbol of a module is visible to the others in this kernel. */
#define EXPORT_SYMBOL(sym)
#define EXPORT_SYMBOL_GPL(sym)

#endif
