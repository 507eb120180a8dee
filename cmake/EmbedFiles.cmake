# cmake -DOUTPUT=FILE.cpp -DFOLDER=DIR -P EmbedFiles.cmake: writes FILE.cpp,
# the table skinmark::serve::kPageFiles (src/serve/page_files.h) holding
# every file of DIR (not its subfolders) as bytes, sorted by name.
file(GLOB names RELATIVE ${FOLDER} ${FOLDER}/*)
list(SORT names)
set(arrays "")
set(rows "")
set(count 0)
foreach(name IN LISTS names)
  if(IS_DIRECTORY ${FOLDER}/${name})
    continue()
  endif()
  file(READ ${FOLDER}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  # An empty file still needs an array of its own.
  string(APPEND arrays "const unsigned char kFile${count}[] = {\n${bytes}0};\n")
  string(APPEND rows "    {\"${name}\", kFile${count}, ${size}},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
  "// Written by cmake/EmbedFiles.cmake from ${FOLDER}; not to be edited.\n"
  "#include \"page_files.h\"\n\nnamespace skinmark::serve {\nnamespace {\n\n"
  "${arrays}\n}  // namespace\n\n"
  "const PageFile kPageFiles[] = {\n${rows}    {nullptr, nullptr, 0}};\n"
  "const std::size_t kPageFileCount = ${count};\n\n}  // namespace skinmark::serve\n")
# Rewritten only when it changes, so an unchanged page rebuilds nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
