#pragma once
// File utilities: copy, move, existence and size, appending and removing lines.
#include <cstddef>

#include "kvt_tgt.h"

enum {
    KVT_FILE_COPY_OVERWRITE = 0,
    KVT_FILE_COPY_APPEND = 1,
};

int kvt_file_exists(const char *path); // 1 when the file opens for reading, else 0

// Copies src to dst in chunks of 1000 bytes → 0; -5 the source does not exist;
// -2 a mode other than overwrite or append; -4 the source cannot be opened or
// read; -1 the target cannot be opened; -3 fewer bytes written than read.
// The source is opened first: a failure to open it leaves the target untouched.
int kvt_file_copy(const char *src, const char *dst, int mode);

// Copy (overwrite), then remove the source → 0; -1 the copy failed (the source
// stays); -2 copied but the source could not be removed, so a consumer must
// not treat it as consumed.
int kvt_file_move(const char *src, const char *dst);

int kvt_file_append_str(const char *path, const char *text); // 0, or -1 when it cannot be opened

// Removes every line equal to line (whole lines, line end included; a line
// given without its line end matches the same text followed by one) → 0;
// -1 no equal line; -2 no such file; -3 the temporary file "<path>.tmp" or
// the file cannot be opened, written or moved over the file.
int kvt_file_remove_line(const char *path, const char *line);

// Replaces path with len bytes of data so that a reader, a power loss or a
// full file system never sees a partial file: a temporary file "<path>.tmp"
// beside it is written, flushed to the medium and renamed over path. → 0;
// -1 the temporary file cannot be created; -3 it cannot be written, flushed
// or renamed (the old file stays, the temporary file is removed). errno tells
// why.
int kvt_file_write_atomic(const char *path, const void *data, size_t len);

// → the size; -1 the file cannot be opened; -2 its status cannot be read.
i64 kvt_file_size(const char *path);
