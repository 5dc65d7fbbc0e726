# The provider's auto-configuration server, which the program's second command
# sends the modem to. The default is a documentation address; a packager sets
# the real one with -DKELTO_ACS_ADDRESS=a.b.c.d. Anything but a numeric IPv4
# address stops the configuration: the modem would be pointed nowhere.
set(KELTO_ACS_ADDRESS "203.0.113.10" CACHE STRING
    "Numeric IPv4 address of the provider's auto-configuration server")
set(_acs_valid FALSE)
if(KELTO_ACS_ADDRESS MATCHES "^(0|[1-9][0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?)$")
    set(_acs_valid TRUE)
    foreach(_octet ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
        if(_octet GREATER 255)
            set(_acs_valid FALSE)
        endif()
    endforeach()
endif()
if(NOT _acs_valid)
    message(FATAL_ERROR
        "KELTO_ACS_ADDRESS is \"${KELTO_ACS_ADDRESS}\": it must be a numeric IPv4 address "
        "written as four decimal numbers from 0 to 255 separated by dots, without leading "
        "zeros, for example 203.0.113.10.")
endif()
