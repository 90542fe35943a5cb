# Puts the repository's LICENSE into the build as a C++ raw string literal, so
# the archiver's licence screen always shows the licence the sources carry.
function(quillbox_write_licence_text licence_file out_file)
    file(READ "${licence_file}" licence_text)
    string(FIND "${licence_text}" ")licence\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${licence_file} contains the raw-string delimiter )licence\"")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${licence_file}")
    file(CONFIGURE OUTPUT "${out_file}"
        CONTENT "// Generated from LICENSE; do not edit.\nR\"licence(@licence_text@)licence\"\n"
        @ONLY)
endfunction()
