#pragma once
// What the downloader asks of a record of files whose SHA-1 was checked (util/download.hpp): a
// file the record vouches for is not hashed again, and a file hashed or fetched is noted. The
// record a version keeps of its files (`VerifiedFiles`, game/verified.hpp) is one.

#include <string_view>

#include "platform/file_stamp.hpp"

namespace quarn {

class CheckedFiles {
public:
    // True when the file whose path's text is `path` was checked to have the SHA-1 `sha1` (any
    // letter case) and its stamp is still `now`. Called from any thread.
    virtual bool vouches(std::string_view path, std::string_view sha1, const platform::FileStamp& now) = 0;
    // Notes that the file at `path`, with the stamp `stamp`, has the SHA-1 `sha1`. Called from
    // any thread.
    virtual void add(std::string_view path, std::string_view sha1, const platform::FileStamp& stamp) = 0;

protected:
    CheckedFiles() = default;
    CheckedFiles(const CheckedFiles&) = default;
    CheckedFiles& operator=(const CheckedFiles&) = default;
    ~CheckedFiles() = default;
};

}  // namespace quarn
