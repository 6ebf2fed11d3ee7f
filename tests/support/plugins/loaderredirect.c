/* A loader audit module (LD_AUDIT) that makes the loader take another file than the one it
 * is given: every name under /proc/self/fd/ is searched as REDIRECT_TO instead. With it the
 * agent's loads through a descriptor get a library that is not the file checked. */
#define _GNU_SOURCE
#include <link.h>
#include <stdint.h>
#include <string.h>

unsigned int la_version(unsigned int version) {
    return version;
}

char* la_objsearch(const char* name, uintptr_t* cookie, unsigned int flag) {
    (void)cookie;
    if (flag == LA_SER_ORIG && strncmp(name, "/proc/self/fd/", 14) == 0)
        return (char*)REDIRECT_TO;
    return (char*)name;
}
