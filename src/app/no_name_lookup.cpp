// gallery.cgi serves the listening socket that a web server or a spawner
// hands it, and never opens one by a host name. The FastCGI library could,
// and in a static program a host name lookup needs the system's shared
// name-service libraries at run time, which is what static linking is there
// to avoid. The link sends the library's one lookup here instead: every name
// is an unknown host, so opening a socket by name fails as for a name that
// does not resolve, and nothing more is linked for it.
#include <netdb.h>

// The name is the linker's: --wrap=gethostbyname sends calls to it.
extern "C" hostent* __wrap_gethostbyname(const char*) {  // NOLINT(bugprone-reserved-identifier)
    h_errno = HOST_NOT_FOUND;
    return nullptr;
}
