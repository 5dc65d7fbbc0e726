# The same commit builds the same bytes wherever it is checked out: no source
# or build folder is written into what is compiled (file names in debugging
# information and in messages), so two clones at different paths give the
# same program. Times come from SOURCE_DATE_EPOCH, which scripts/make-release.sh
# sets to the last commit's time (Qt's resource compiler reads it too).
add_compile_options(
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
