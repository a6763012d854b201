/* The floor of a mods listing: for every jar of a folder, the least a listing must do to show
 * it (stat it, read its end record and central directory, inflate its "fabric.mod.json" and
 * the icon that names, Base64 the icon) and one JSON line per jar on standard output. No
 * checks beyond what keeps it from crashing on the generated jars.
 *   quarn_bench_list_files_floor FOLDER */
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

/* Reads two bytes as a little-endian number; le32 joins two such halves, so the bytes 50 4b 01 02
   give 0x02014b50, the central directory record signature. */
static uint32_t le16(const unsigned char* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
static uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

/* The content of the entry `name` (found in the directory `cd` of `len` bytes), or NULL. */
static unsigned char* entry(int fd, const unsigned char* cd, size_t len, const char* name, size_t* out_len) {
    const size_t name_len = strlen(name);
    /* Walks the central directory record by record: each has a fixed 46-byte header followed by
       its name, extra field and comment, whose lengths sit at offsets 28, 30 and 32. The walk
       stops at the first record without the signature or whose header would pass `len`. */
    for (size_t pos = 0; pos + 46 <= len && le32(cd + pos) == 0x02014b50;) {
        const unsigned char* r = cd + pos;
        const uint32_t n = le16(r + 28), x = le16(r + 30), c = le16(r + 32);
        if (n == name_len && memcmp(r + 46, name, n) == 0) {
            const uint32_t method = le16(r + 10), csize = le32(r + 20), usize = le32(r + 24), off = le32(r + 42);
            unsigned char local[30];
            if (pread(fd, local, 30, off) != 30) return NULL;
            /* The data starts after the 30-byte local header plus that header's own name and extra
               lengths, which need not match the central record's, so they are read from the local
               header. */
            const off_t at = off + 30 + le16(local + 26) + le16(local + 28);
            /* Asks for at least one byte, so an empty entry still gets a non-NULL buffer and
               `entry` reports it as found with length 0. */
            unsigned char* packed = malloc(csize ? csize : 1);
            unsigned char* out = malloc(usize ? usize : 1);
            if (pread(fd, packed, csize, at) != (ssize_t)csize) return NULL;
            /* Method 0 is stored data, copied as is. Anything else is treated as raw deflate
               (negative window bits mean no zlib header) and inflated in one call into the `usize`
               bytes the directory promises. */
            if (method == 0) {
                memcpy(out, packed, usize);
            } else {
                z_stream zs = {0};
                inflateInit2(&zs, -MAX_WBITS);
                zs.next_in = packed;
                zs.avail_in = csize;
                zs.next_out = out;
                zs.avail_out = usize;
                inflate(&zs, Z_FINISH);
                inflateEnd(&zs);
            }
            free(packed);
            *out_len = usize;
            return out;
        }
        pos += 46 + n + x + c;
    }
    return NULL;
}

static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void put_base64(const unsigned char* p, size_t n, FILE* out) {
    /* Every three input bytes become four characters, so 4 bytes need (4+2)/3*4 = 8. */
    char* text = malloc((n + 2) / 3 * 4 + 1);
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        /* Packs up to three bytes into 24 bits, with missing bytes as zero. For a final group of
           one byte, the last two characters become '='. */
        const uint32_t v = ((uint32_t)p[i] << 16) | (i + 1 < n ? (uint32_t)p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        text[o++] = b64[(v >> 18) & 63];
        text[o++] = b64[(v >> 12) & 63];
        text[o++] = i + 1 < n ? b64[(v >> 6) & 63] : '=';
        text[o++] = i + 2 < n ? b64[v & 63] : '=';
    }
    fwrite(text, 1, o, out);
    free(text);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    DIR* d = opendir(argv[1]);
    if (!d) return 1;
    char path[4096];
    struct dirent* e;
    /* The output is one JSON array, and `first` keeps the comma off the first element. */
    fputc('[', stdout);
    int first = 1;
    while ((e = readdir(d))) {
        if (e->d_name[0] == '.') continue;
        snprintf(path, sizeof path, "%s/%s", argv[1], e->d_name);
        const int fd = open(path, O_RDONLY);
        struct stat st;
        /* 22 bytes is an end record with no comment. Only jars whose end record fills their last
           22 bytes are listed. */
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 22) continue;
        unsigned char end[22];
        if (pread(fd, end, 22, st.st_size - 22) != 22 || le32(end) != 0x06054b50) {
            close(fd);
            continue;
        }
        /* The end record holds the directory's size at offset 12 and its offset at 16. */
        const size_t cd_len = le32(end + 12);
        unsigned char* cd = malloc(cd_len);
        if (pread(fd, cd, cd_len, le32(end + 16)) != (ssize_t)cd_len) {
            close(fd);
            free(cd);
            continue;
        }
        size_t meta_len = 0, icon_len = 0;
        unsigned char* meta = entry(fd, cd, cd_len, "fabric.mod.json", &meta_len);
        unsigned char* icon = NULL;
        if (meta) {
            char* m = malloc(meta_len + 1);
            memcpy(m, meta, meta_len);
            m[meta_len] = 0;
            /* A plain text search for the exact key `"icon":"` with no spaces. The 8 added next
               skip it, and the name runs to the next quote. */
            const char* key = strstr(m, "\"icon\":\"");
            if (key) {
                key += 8;
                const char* q = strchr(key, '"');
                if (q) {
                    char icon_name[1024];
                    snprintf(icon_name, sizeof icon_name, "%.*s", (int)(q - key), key);
                    icon = entry(fd, cd, cd_len, icon_name, &icon_len);
                }
            }
            free(m);
        }
        /* "meta" is the byte length of fabric.mod.json, or 0 without one. The icon value always
           carries the data URL prefix, left empty when no icon was found. */
        printf("%s{\"file_name\":\"%s\",\"size\":%lld,\"meta\":%zu,\"icon\":\"data:image/png;base64,", first ? "" : ",",
               e->d_name, (long long)st.st_size, meta_len);
        if (icon) put_base64(icon, icon_len, stdout);
        fputs("\"}", stdout);
        first = 0;
        free(meta);
        free(icon);
        free(cd);
        close(fd);
    }
    fputs("]\n", stdout);
    closedir(d);
    return 0;
}
