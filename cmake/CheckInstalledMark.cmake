# Run by CPack after it installed the package's files into its staging folder.
file(GLOB_RECURSE marks "${CPACK_TEMPORARY_DIRECTORY}/*/${CPACK_KESTRIN_MARK}")
if(NOT marks)
    message(FATAL_ERROR "the package would lack ${CPACK_KESTRIN_MARK}: "
        "configure the build with -DKESTRIN_INSTALLED_BUILD=ON (tools/package.sh does)")
endif()
