# Writes OUTPUT, a C++ source that carries every file under DIST (the console's build) as data.
# Without DIST the tree is empty and the daemon serves its not-built notice.
set(entries "")
set(arrays "")
set(count 0)
if(IS_DIRECTORY "${DIST}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
  list(SORT files)
  foreach(name IN LISTS files)
    file(READ "${DIST}/${name}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "alignas(8) const unsigned char file_${count}[] = {${bytes}0};\n")
    string(APPEND entries "      {\"${name}\", {reinterpret_cast<const char*>(file_${count}), ${size}}},\n")
    math(EXPR count "${count} + 1")
  endforeach()
endif()
file(WRITE "${OUTPUT}.new" "// Generated from internal/webui/dist by embed.cmake.
#include \"internal/webui/files.h\"

namespace tormel::webui {
namespace {
${arrays}}  // namespace

const std::vector<File>& Embedded() {
  static const std::vector<File> files = {
${entries}  };
  return files;
}

}  // namespace tormel::webui
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
