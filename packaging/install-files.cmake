# Runs at install time (cmake --install, cpack): writes the desktop entry, the
# autostart entry and the polkit action with the absolute path of the
# installed executable, which is known only once the prefix is.
#   In: ZO_SOURCE_DIR, ZO_WORK_DIR, ZO_BINDIR, ZO_DATADIR, ZO_AUTOSTART (ON/OFF)
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${ZO_BINDIR}")
    set(ZO_EXEC "${ZO_BINDIR}/zaduzevov-ozirudo")
else()
    set(ZO_EXEC "${prefix}/${ZO_BINDIR}/zaduzevov-ozirudo")
endif()
if(IS_ABSOLUTE "${ZO_DATADIR}")
    set(datadir "${ZO_DATADIR}")
else()
    set(datadir "${prefix}/${ZO_DATADIR}")
endif()
# XDG autostart entries live in the configuration folder: /etc for the
# /usr prefix (a package), <prefix>/etc otherwise.
if(prefix STREQUAL "/usr")
    set(sysconfdir "/etc")
else()
    set(sysconfdir "${prefix}/etc")
endif()
if(ZO_AUTOSTART)
    set(ZO_AUTOSTART_ENABLED true)
    set(ZO_AUTOSTART_HIDDEN false)
else()
    set(ZO_AUTOSTART_ENABLED false)
    set(ZO_AUTOSTART_HIDDEN true)
endif()

file(MAKE_DIRECTORY "${ZO_WORK_DIR}/autostart")
configure_file("${ZO_SOURCE_DIR}/zaduzevov-ozirudo.desktop.in" "${ZO_WORK_DIR}/zaduzevov-ozirudo.desktop" @ONLY)
configure_file("${ZO_SOURCE_DIR}/zaduzevov-ozirudo-autostart.desktop.in"
               "${ZO_WORK_DIR}/autostart/zaduzevov-ozirudo.desktop" @ONLY)
configure_file("${ZO_SOURCE_DIR}/org.norvale.zaduzevov-ozirudo.policy.in"
               "${ZO_WORK_DIR}/org.norvale.zaduzevov-ozirudo.policy" @ONLY)

file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${ZO_WORK_DIR}/zaduzevov-ozirudo.desktop")
file(INSTALL DESTINATION "${sysconfdir}/xdg/autostart" TYPE FILE
     FILES "${ZO_WORK_DIR}/autostart/zaduzevov-ozirudo.desktop")
file(INSTALL DESTINATION "${datadir}/polkit-1/actions" TYPE FILE
     FILES "${ZO_WORK_DIR}/org.norvale.zaduzevov-ozirudo.policy")
