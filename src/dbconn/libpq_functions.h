// The functions of libpq that tuvo calls, loaded at the first connection.
// Linked, libpq and the libraries it brings (TLS twice, Kerberos, LDAP)
// would load at every start, a --version too, and a refused setting.
#pragma once

#include <libpq-fe.h>

#include "operating/error.h"

namespace dbconn {

struct LibpqFunctions {
  decltype(&::PQconnectdb) PQconnectdb = nullptr;
  decltype(&::PQfinish) PQfinish = nullptr;
  decltype(&::PQstatus) PQstatus = nullptr;
  decltype(&::PQreset) PQreset = nullptr;
  decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
  decltype(&::PQhost) PQhost = nullptr;
  decltype(&::PQport) PQport = nullptr;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
  decltype(&::PQexecParams) PQexecParams = nullptr;
  decltype(&::PQresultStatus) PQresultStatus = nullptr;
  decltype(&::PQresultErrorField) PQresultErrorField = nullptr;
  decltype(&::PQresultErrorMessage) PQresultErrorMessage = nullptr;
  decltype(&::PQnfields) PQnfields = nullptr;
  decltype(&::PQntuples) PQntuples = nullptr;
  decltype(&::PQfname) PQfname = nullptr;
  decltype(&::PQgetisnull) PQgetisnull = nullptr;
  decltype(&::PQgetvalue) PQgetvalue = nullptr;
  decltype(&::PQgetlength) PQgetlength = nullptr;
  decltype(&::PQclear) PQclear = nullptr;
};

// The shared library the functions come from.
inline constexpr const char* libpqName = "libpq.so.5";

// Loads the named library and finds every function above in it; the error
// says what failed. A loaded library stays loaded until the process ends.
operating::Result<LibpqFunctions> LoadLibpqFrom(const char* library);

// The functions of libpq.so.5, loaded at the first call (and tried once).
operating::Result<const LibpqFunctions*> LoadLibpq();

}  // namespace dbconn
