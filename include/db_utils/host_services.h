/*
 * The ten host services that db_utils imports by name.
 *
 * The library does not contain them: they are undefined dynamic symbols of
 * libdb_utils.so, resolved when it is loaded. libhost_services.so provides
 * one implementation; a host that defines them itself takes precedence.
 *
 * Thread-safety: every service may be called from several threads at once
 * and never calls back into the library.
 */
#ifndef DB_UTILS_HOST_SERVICES_H_
#define DB_UTILS_HOST_SERVICES_H_

#include "db_utils/db_utils.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define HOST_SERVICES_API __attribute__((visibility("default")))
#define HOST_SERVICES_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define HOST_SERVICES_API
#define HOST_SERVICES_PRINTF(f, a)
#endif

/* host_path: directories without a trailing '/'. */
HOST_SERVICES_API const char* _host_path_Data(void);
HOST_SERVICES_API const char* _host_path_Default(void);

/* host_time. _host_time_Now is strictly increasing across the process. */
HOST_SERVICES_API void _host_time_Now(STAMP64* now);
HOST_SERVICES_API void _host_time_NowLocal(CALTIME* local, int unused);
HOST_SERVICES_API void _host_time_NowText(char* text64, int unused1, int unused2);
HOST_SERVICES_API void _host_time_ToLocal(const STAMP64* stamp, int unused,
                                          CALTIME* local);

/* host_cipher: the 64-byte password field <-> 256 encoded bytes, bound to the
 * 8-byte key. Both return 1 on success, 0 on failure; Decrypt clears the
 * plain field when it fails (wrong key, tampered or foreign data). */
HOST_SERVICES_API int _host_cipher_Encrypt(const void* plain, int length,
                                           void* encoded256, const void* key8);
HOST_SERVICES_API int _host_cipher_Decrypt(void* plain, int length,
                                           const void* encoded256, const void* key8);

/* host_util. _host_util_MakeDirs reports no result; when a directory cannot
 * be made it leaves the cause in errno (callers quote it in a trace line). */
HOST_SERVICES_API void _host_util_MakeDirs(const char* path);
HOST_SERVICES_API void _host_util_Trace(const char* format, ...)
    HOST_SERVICES_PRINTF(1, 2);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DB_UTILS_HOST_SERVICES_H_ */
