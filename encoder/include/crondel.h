/* Crondel: guest cards on the Q518 card encoder, through five C functions.
 * The only public header of libcrondel; usable from C and C++. */
#ifndef CRONDEL_H
#define CRONDEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(CRONDEL_BUILDING)
#define CRONDEL_API __declspec(dllexport)
#else
#define CRONDEL_API __declspec(dllimport)
#endif
#define CRONDEL_CALL __stdcall
#else
#define CRONDEL_API __attribute__((visibility("default")))
#define CRONDEL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The guest-card record, 28 bytes, packed, integers little-endian.
 *
 * What the card keeps of each field (CreateGuestCard refuses a record with anything beyond, with
 * error 6, before anything is sent):
 *   lockNo      bits 20-31 only (a lock code times 1048576); bits 0-19 must be zero
 *   year        2000-2015 (four bits on the card)
 *   month 0-15 (4 bits), day 0-31 (5 bits), hour 0-31 (5 bits), seqInHour 0-63
 *   timeUnit    0-3; timeLength 0-3 for unit 0, 0-15 for unit 1, 0-63 for units 2 and 3
 *   isLost      0 or 1
 * isBlank and reserved are not kept on the card and are ignored when writing. */
#pragma pack(push, 1)
typedef struct GuestCardInfo {
  uint32_t lockNo;     /* lock number (lock code in bits 20-31) */
  int16_t isBlank;     /* set to 1 by ReadGuestCardInfo for a card without guest data; pass 0 */
  uint16_t year;       /* start time: year */
  uint16_t month;      /* start time: month */
  uint16_t day;        /* start time: day of month */
  uint16_t hour;       /* start time: hour */
  uint16_t seqInHour;  /* number of the card within the hour, 0-63 */
  uint16_t timeUnit;   /* time unit code, 0-3 */
  uint16_t timeLength; /* validity as a count of time units */
  int16_t isLost;      /* 1 when the card is reported lost, else 0 */
  uint8_t reserved[6]; /* zero; never read */
} GuestCardInfo;
#pragma pack(pop)

#ifdef __cplusplus
#define CRONDEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CRONDEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
CRONDEL_STATIC_ASSERT(sizeof(GuestCardInfo) == 28, "GuestCardInfo is 28 bytes");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, lockNo) == 0, "lockNo at 0");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, isBlank) == 4, "isBlank at 4");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, year) == 6, "year at 6");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, month) == 8, "month at 8");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, day) == 10, "day at 10");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, hour) == 12, "hour at 12");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, seqInHour) == 14, "seqInHour at 14");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, timeUnit) == 16, "timeUnit at 16");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, timeLength) == 18, "timeLength at 18");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, isLost) == 20, "isLost at 20");
CRONDEL_STATIC_ASSERT(offsetof(GuestCardInfo, reserved) == 22, "reserved at 22");
#undef CRONDEL_STATIC_ASSERT

/* Error numbers left by a failed card call (GetLastErrno); StrErrno gives their texts. */
enum {
  CRONDEL_OK = 0,             /* no error; never set by a call */
  CRONDEL_EINVAL = 1,         /* a required pointer argument is null */
  CRONDEL_EOPEN = 2,          /* the port cannot be opened or configured (missing, held, name too long) */
  CRONDEL_EWRITE_TIMEOUT = 3, /* the encoder did not answer during the write or erase */
  CRONDEL_EREAD_TIMEOUT = 4,  /* the encoder did not answer during the first read */
  CRONDEL_EFORMAT = 5,        /* the card's reply does not decode, and a card serial was seen */
  CRONDEL_EVERIFY = 6,        /* the card read back differs from what was written or erased */
  CRONDEL_ENOCARD = 7         /* the card's reply does not decode, and no card serial was seen */
};

/* Common rules of the three card calls (CreateGuestCard, DestroyGuestCard, ReadGuestCardInfo):
 *  - portName is a NUL-terminated port name, at most 254 bytes (a longer one is refused with
 *    error 2):
 *      "COMn"                 the n-th serial port: /dev/ttyS(n-1) on Linux, \\.\COMn on Windows;
 *      "tcp://HOST:PORT"      a serial device server's raw TCP port: bytes pass as they are, the
 *                             line settings are the server's own;
 *      "rfc2217://HOST:PORT"  a serial device server speaking telnet with the COM port option
 *                             (RFC 2217): the line is set to 9600 8N1 without flow control through
 *                             it, and the server's purge empties its queues, as on a local port;
 *      anything else          a serial device, opened as it stands.
 *    HOST is a name or an address (an IPv6 address in brackets), PORT 1-65535; the scheme may be
 *    in any letter case. A network URL without host or port, or with anything after the port,
 *    is refused with error 2.
 *  - Each call opens the port exclusively, runs its exchanges with the encoder at 9600 baud 8N1,
 *    and closes the port again on every path: no port stays open and no lock stays held. The
 *    terminal's exclusive mode is cleared at close only when the call set it; a mode another
 *    program had set stays set. A network port is a connection made for the call and closed at
 *    its end; a server that cannot be reached within 2 s (refused, unknown host, no answer), or
 *    that refuses the COM port option or a line setting, is error 2.
 *  - Time: every request to the encoder may wait up to 3 s for its answer, so a call to a silent
 *    encoder returns after about 3 s; a healthy exchange takes well under a second. A network
 *    port behaves alike: a server whose line stays silent, or that drops the connection during
 *    the call, gives 4 or 3 after the same wait.
 *  - Each call starts afresh: nothing received during an earlier call, on this port or another,
 *    is taken as part of its replies.
 *  - Threads: calls on one port take turns under that port's lock, held for the whole call
 *    (including all waits on the line); calls on different ports run at the same time. A port's
 *    lock is known by its device (COM1 and com1 are one port) or, for a network port, by its URL
 *    as given.
 *  - Result: 0 on success; -1 on failure, with the error number left for GetLastErrno in the
 *    calling thread.
 *  - Nothing throws out of the library, and it keeps no caller's pointer after returning. */

/* Writes a guest card: reads the card, writes both blocks with the agent number, reads it back
 * and compares. agentNum points to 4 bytes, least significant first. info is only read.
 * A record with a field beyond what the card keeps (see GuestCardInfo) is refused with 6 before
 * anything is sent: the port is not even opened and the card is left untouched.
 * Errors: 1 (null portName, info or agentNum, checked in that order), 6 (a record the card cannot
 * hold, checked next), 2, 4 (no answer to the read), 3 (no answer to the write), 5 or 7
 * (undecodable reply), 6 (read-back differs). */
CRONDEL_API int32_t CRONDEL_CALL CreateGuestCard(const char* portName, const uint8_t* agentNum,
                                                 const GuestCardInfo* info);

/* Erases the guest data of the card on the encoder (a blank card is fine), then checks the
 * read-back: the erase took when lockNo, seqInHour and timeLength read back zero; the other
 * fields may keep what they held. agentNum points to 4 bytes, least significant first.
 * Errors: 1 (null portName or agentNum), 2, 4, 3, 5 or 7, 6 (lockNo, seqInHour or timeLength
 * still non-zero). */
CRONDEL_API int32_t CRONDEL_CALL DestroyGuestCard(const char* portName, const uint8_t* agentNum);

/* Reads the card on the encoder into *info. A card without guest data gives isBlank = 1 and
 * every other field 0. After the argument check, *info is all zero on every failure.
 * Errors: 1 (null portName or info; with a null portName *info is left untouched), 2, 4,
 * 7 (no card), 5 (a card whose data does not decode). */
CRONDEL_API int32_t CRONDEL_CALL ReadGuestCardInfo(const char* portName, GuestCardInfo* info);

/* The error number of the calling thread's most recent failed card call (0 before its first
 * failure). A successful call leaves it unchanged, and calls in other threads never touch it, so
 * a thread reads the outcome of its own call whatever other threads do meanwhile; a program that
 * calls from one thread sees the last failure of the process, as before. Takes no lock; never
 * blocks. */
CRONDEL_API int32_t CRONDEL_CALL GetLastErrno(void);

/* Writes the GBK text of error number errnum into buffer, NUL-terminated, cut at a character
 * boundary if size is too small (the longest text takes 23 bytes with its NUL; 127 is ample).
 * Unknown numbers give the text for an unknown error. Does nothing when buffer is null or size
 * is not positive. Takes no lock; callable from any thread, never blocks. */
CRONDEL_API void CRONDEL_CALL StrErrno(int32_t errnum, char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* CRONDEL_H */
