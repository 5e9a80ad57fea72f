# Drive, directory and file lists and what they read of the file system.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FsNames.h ${CMAKE_CURRENT_LIST_DIR}/FsNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Volumes.h ${CMAKE_CURRENT_LIST_DIR}/Volumes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriveList.h ${CMAKE_CURRENT_LIST_DIR}/DriveList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DirList.h ${CMAKE_CURRENT_LIST_DIR}/DirList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileList.h ${CMAKE_CURRENT_LIST_DIR}/FileList.cpp
)
