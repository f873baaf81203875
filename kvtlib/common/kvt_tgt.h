/*
 * Target typedefs shared by the kernel driver and the programs.
 *
 * Built from the compiler's own predefined types so that the header needs no
 * include at all: the drivers are compiled freestanding, the programs with libc.
 */
#ifndef KVT_TGT_H
#define KVT_TGT_H

typedef __UINT8_TYPE__ u8;
typedef __UINT16_TYPE__ u16;
typedef __UINT32_TYPE__ u32;
typedef __UINT64_TYPE__ u64;
typedef __INT8_TYPE__ i8;
typedef __INT16_TYPE__ i16;
typedef __INT32_TYPE__ i32;
typedef __INT64_TYPE__ i64;

#ifdef __cplusplus
#define KVT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KVT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Offsets of exact layouts, checked at compile time. */
#define KVT_ASSERT_SIZE(type, size) KVT_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define KVT_ASSERT_OFFSET(type, member, off) \
    KVT_STATIC_ASSERT(__builtin_offsetof(type, member) == (off), #type "." #member " offset")

/* The board's ABI is 32-bit ARM: 64-bit members are 4-byte aligned. Records that
 * cross into the driver or shared memory are packed and given that alignment. */
#define KVT_PACKED __attribute__((packed))
#define KVT_PACKED_ALIGN4 __attribute__((packed, aligned(4)))

#endif
