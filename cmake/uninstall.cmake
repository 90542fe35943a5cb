# Removes what `make install` installed: the files of BUILD/install_files.txt, then the
# folders of BUILD/install_folders.txt that the install made, deepest first, where they are
# empty. Paths in both lists are absolute, $DESTDIR included.
#
#   cmake -DBUILD=build -P cmake/uninstall.cmake
cmake_minimum_required(VERSION 3.20)

set(manifest "${BUILD}/install_files.txt")
set(folders_list "${BUILD}/install_folders.txt")
if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "${manifest} is missing: nothing was installed from ${BUILD}")
endif()

file(STRINGS "${manifest}" files)
foreach(path IN LISTS files)
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
        message(STATUS "Removing ${path}")
        file(REMOVE "${path}")
    endif()
endforeach()

if(EXISTS "${folders_list}")
    file(STRINGS "${folders_list}" folders)
    # A folder's path is longer than that of any folder holding it.
    list(SORT folders COMPARE STRING ORDER DESCENDING)
    foreach(folder IN LISTS folders)
        file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
        if(IS_DIRECTORY "${folder}" AND NOT left)
            message(STATUS "Removing ${folder}/")
            file(REMOVE_RECURSE "${folder}")
        endif()
    endforeach()
endif()
file(REMOVE "${manifest}" "${folders_list}" "${BUILD}/install_manifest.txt")
