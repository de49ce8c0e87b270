/* vorlnet: the C interface of the telemetry networking library.
 *
 * Every function returns a signed 32-bit status unless stated otherwise:
 * 0 for success, or -(v + 2) for a failure of error variant v, from -2
 * (GenericError) to -18 (PacketTooLarge).
 */
#ifndef VORLNET_VORLNET_H
#define VORLNET_VORLNET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORLNET_VORLNET_H */
