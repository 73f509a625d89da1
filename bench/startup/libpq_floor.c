/* The floor for tuvo's start: a program that does nothing but is linked
 * with libpq, so the loader maps and relocates libpq and everything it
 * needs (TLS, Kerberos, LDAP), as it must for tuvo. The call keeps the link
 * from being dropped as unused; its answer is never 0. */
#include <libpq-fe.h>

int main(void) { return PQlibVersion() > 0 ? 0 : 1; }
