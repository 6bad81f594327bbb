// Stream files of the run-time on Linux: files of the real file system opened for reading,
// in text mode ("r", "rt": CR LF becomes LF, a lone CR stays, the first Ctrl-Z ends the
// text) or binary mode ("rb"). Opening failures set errno as the run-time does: ENOENT for
// a missing file, EACCES for refused access and for a directory. Open streams count as files.
#pragma once

namespace skplat {

struct FILE;

FILE* fopen(const char* filename, const char* mode);
// At most count - 1 bytes up to and including the next LF, NUL-terminated; null at the end
// of the text (nothing read) and on a read error.
char* fgets(char* s, int count, FILE* stream);
int fclose(FILE* stream);

} // namespace skplat
