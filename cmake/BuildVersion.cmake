# Writes OUTPUT, a source file with the tool's version (VERSION) and the
# commit of SOURCE_DIR it is built from; the file is touched only when its
# text changes, so an unchanged commit rebuilds nothing.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown")
endif()
file(WRITE "${OUTPUT}.new"
  "// Made by cmake/BuildVersion.cmake at build time.\n"
  "#include \"app/BuildVersion.h\"\n"
  "namespace bcp {\n"
  "const char* QuilloryVersion() { return \"${VERSION}\"; }\n"
  "const char* QuilloryCommit() { return \"${commit}\"; }\n"
  "} // namespace bcp\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
