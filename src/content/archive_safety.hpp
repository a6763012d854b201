#pragma once
// Archives from outside in the content pages: the one extraction routine and its checks
// (util/unpack.hpp) under the names the content layer uses.

#include "util/unpack.hpp"

namespace quarn::content {

using quarn::check_entry_count;
using quarn::check_extract_total;
using quarn::check_unpack;
using quarn::clean_entry_name;
using quarn::ExtractLimit;
using quarn::is_folder_entry;
using quarn::unpack_archive;
using quarn::UnpackResult;

}  // namespace quarn::content
