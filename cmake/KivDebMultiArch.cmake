# Run by cpack once it has made the .deb files. CPack writes no Multi-Arch
# field, so each package is unpacked, given one and packed again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${tree}/DEBIAN/control control)
    string(STRIP "${control}" control)
    # A package of programs serves every architecture; a library package
    # may be installed beside the same package of another architecture.
    if(EXISTS ${tree}/usr/bin)
        set(multi_arch foreign)
    else()
        set(multi_arch same)
    endif()
    file(WRITE ${tree}/DEBIAN/control "${control}\nMulti-Arch: ${multi_arch}\n")
    execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
endforeach()
