#pragma once
// Counts how often the file system is asked about files whose names end in given suffixes: every
// stat-family call of the test process (by path, by descriptor, through an open folder, statx;
// those of the C++ library included) is seen on its way to the C library while a counter is
// alive. For rules such as "a listing looks at each jar once", which no timing could pin.

#include <map>
#include <string>
#include <vector>

namespace quarn::test {

class FileLooks {
public:
    // Counts from now on, for names ending in one of `suffixes`; one counter at a time.
    explicit FileLooks(std::vector<std::string> suffixes);
    ~FileLooks();
    FileLooks(const FileLooks&) = delete;
    FileLooks& operator=(const FileLooks&) = delete;

    // The looks so far, by file name (the last part of the path).
    std::map<std::string, int> by_name() const;
};

}  // namespace quarn::test
