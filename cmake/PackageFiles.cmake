# Run by CPack after it installed (and stripped) the package's files into its staging folder:
# what only the package carries goes in, and the programs lose what Debian strips too.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT EXISTS "${root}/${CPACK_KESTRIN_MARK}")
    message(FATAL_ERROR "the package would lack ${CPACK_KESTRIN_MARK}")
endif()
file(COPY ${CPACK_KESTRIN_DOCS} DESTINATION "${root}/${CPACK_KESTRIN_DOCDIR}")
file(MAKE_DIRECTORY "${root}/${CPACK_KESTRIN_LINTIAN_DIR}")
file(COPY_FILE "${CPACK_KESTRIN_LINTIAN_OVERRIDES}" "${root}/${CPACK_KESTRIN_LINTIAN_DIR}/kestrin")

# The compiler's version notes (.comment, .note) tell a user nothing; Debian's packages go
# without them.
file(GLOB programs "${root}/${CPACK_KESTRIN_BINDIR}/*")
foreach(program ${programs})
    execute_process(COMMAND "${CPACK_KESTRIN_OBJCOPY}" --remove-section=.comment
                            --remove-section=.note "${program}"
                    RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${CPACK_KESTRIN_OBJCOPY} failed on ${program}: ${error}")
    endif()
endforeach()
