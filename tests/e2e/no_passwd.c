/* Preloaded into the application by the end-to-end suite: the user database knows no one, so that with HOME
 * unset the application cannot name its data directory (even when the test runs as root). */
#include <errno.h>
#include <pwd.h>
#include <stddef.h>
#include <sys/types.h>

int getpwuid_r(uid_t uid, struct passwd* pwd, char* buf, size_t buflen, struct passwd** result) {
    (void)uid;
    (void)pwd;
    (void)buf;
    (void)buflen;
    *result = NULL;
    return ENOENT;
}

struct passwd* getpwuid(uid_t uid) {
    (void)uid;
    errno = ENOENT;
    return NULL;
}
