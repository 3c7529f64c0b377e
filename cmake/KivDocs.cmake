# The `docs` target: the API reference as HTML in <build>/docs/html, made by
# Doxygen from the public headers. Doxygen's warnings, an undocumented
# declaration among them, fail it, and so does an enumerator without a
# comment.
find_package(Doxygen QUIET)
kiv_require(DOXYGEN_FOUND doxygen doxygen)
find_package(Python3 COMPONENTS Interpreter QUIET)
kiv_require(Python3_Interpreter_FOUND python3 python3)

set(KIV_DOCS_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/docs)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_CURRENT_BINARY_DIR}/Doxyfile @ONLY)
add_custom_target(docs
    COMMAND Doxygen::doxygen ${CMAKE_CURRENT_BINARY_DIR}/Doxyfile
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_enumerators.py ${KIV_DOCS_OUTPUT_DIRECTORY}/xml
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Writing the API reference to ${KIV_DOCS_OUTPUT_DIRECTORY}/html"
    VERBATIM)
