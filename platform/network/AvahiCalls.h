#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

// The Avahi functions the network browse calls, looked up in libavahi-client (and libavahi-common, which
// it brings) when the first browse starts. Linked to the program, the two libraries stood early in the
// order the loader searches for every symbol of every library, Qt's plugins' too, at every start; the
// browse starts after the window is up.
#define TOLVANE_AVAHI_CALLS(F)     \
    F(avahi_address_snprint)       \
    F(avahi_client_free)           \
    F(avahi_client_new)            \
    F(avahi_service_browser_free)  \
    F(avahi_service_browser_new)   \
    F(avahi_service_resolver_free) \
    F(avahi_service_resolver_new)  \
    F(avahi_simple_poll_free)      \
    F(avahi_simple_poll_get)       \
    F(avahi_simple_poll_iterate)   \
    F(avahi_simple_poll_new)       \
    F(avahi_simple_poll_wakeup)    \
    F(avahi_string_list_get_next)  \
    F(avahi_string_list_get_size)  \
    F(avahi_string_list_get_text)

struct AvahiCalls {
#define TOLVANE_AVAHI_MEMBER(name) decltype(&::name) name = nullptr;
    TOLVANE_AVAHI_CALLS(TOLVANE_AVAHI_MEMBER)
#undef TOLVANE_AVAHI_MEMBER
};

// Loads the libraries on the first call, from any thread. Raises Exception, in words, when they cannot
// be loaded or lack a function; a later call tries again.
const AvahiCalls& Avahi();
