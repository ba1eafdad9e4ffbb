# The Debian package: `cpack -G DEB` in a configured build directory makes
# fennimop_<version>_<arch>.deb from what `cmake --install` puts in place, with its library
# dependencies found by dpkg-shlibdeps (from dpkg-dev).
set(FENNIMOP_MAINTAINER "Fennimop Developers <developers@fennimop.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME fennimop)
set(CPACK_PACKAGE_VENDOR "The Fennimop developers")
set(CPACK_PACKAGE_CONTACT "${FENNIMOP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen toy for a small child at the keyboard and mouse")
# Lines of the package's long description, each short enough for package tools.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Fennimop fills the screen with a slowly turning wire-frame cube, and"
  "everything a small child does makes something happen on it: any key pops a"
  "big letter onto the side of the cube that faces the child, the space bar"
  "gives the picture new colours, moving the mouse swings the cube around and"
  "dragging with a button held paints lines on it."
  ""
  "No key inside the program ends it, so a child cannot leave it by accident;"
  "a parent closes its window through the window manager, for example with"
  "Alt+F4. It reads and writes no files and keeps no settings."
  ""
  "The package also adds a child-proof session to the login screen, with"
  "nothing but Fennimop on it and no keys that leave it, except a sequence"
  "for the parent. While that session runs, the kernel's SysRq keys do"
  "nothing but sync: the session holds a connection to a systemd socket,"
  "whose service restricts kernel.sysrq for as long as the connection is"
  "open and gives the machine its own setting back when it closes.")
set(CPACK_STRIP_FILES ON)
# Directories in the package as Debian wants them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FENNIMOP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the child-proof session runs besides the libraries: openbox, setxkbmap (x11-xkb-utils)
# and xset (x11-xserver-utils), and an X server with its input and video drivers for the
# display manager to start the session on (Xorg, through the xserver-xorg metapackage).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openbox, x11-xkb-utils, x11-xserver-utils, xserver-xorg")
# Debian 13's freeglut (from 3.4.0-2) names its library libglut.so.3, Debian 12's
# libglut.so.3.12, in a package of the same name whose shlibs still ask for 3.4.0 alone: a
# program linked on Debian 13 would install on Debian 12 and not start. Such a program asks
# for the freeglut that has its library's name; one linked on Debian 12 runs on both.
if(GLUT_glut_LIBRARY AND CMAKE_OBJDUMP)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${GLUT_glut_LIBRARY}
                  OUTPUT_VARIABLE glut_headers ERROR_QUIET)
  if(glut_headers MATCHES "SONAME +libglut\\.so\\.3\n")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libglut3.12 (>= 3.4.0-2)")
  endif()
endif()
# The maintainer scripts enable and start the SysRq limit's socket on installation, and stop
# it and every connection's service on removal (data/system/debian); harmless where systemd
# does not run.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/data/system/debian/postinst
    ${PROJECT_SOURCE_DIR}/data/system/debian/prerm
    ${PROJECT_SOURCE_DIR}/data/system/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
