// File layer of the compressed container: one gzip-style member (RFC 1952 layout) whose two
// identification bytes are the process-wide container signature, with a raw deflate payload.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Raised where a file operation of the layer fails outright (header or trailer write, a full
// output block, raw reading). Callers that must not pass it on catch it.
class EInOutError : public std::runtime_error {
public:
    EInOutError(int errorCode, const std::string& what);
    int ErrorCode;  // errno of the failed call
};

// State of one open container; created by CompOpen, released by CompClose.
struct TCompStream;

// mode: 'r' or 'w' (a later one wins), a digit 0..9 for the level, 'f' Filtered, 'h' HuffmanOnly;
// other characters are skipped. Gives nullptr when the container cannot be opened.
// Throws EInOutError when the header cannot be written.
TCompStream* CompOpen(const std::string& path, const std::string& mode);

// CompOpen on a file that the caller has opened (for reading at its start, or for writing; a
// regular file is then emptied first), for a caller that must not have it opened again by name.
// The container works on its own duplicate of fd: fd stays the caller's to close. path only
// names the file in the layer's errors.
TCompStream* CompOpenDescriptor(int fd, const std::string& path, const std::string& mode);

// Bytes delivered (0 at the end of the data), -1 after a file or data error, -2 without a
// container open for reading. Throws EInOutError on a read error in plain-byte reading.
int32_t CompRead(TCompStream* s, void* buf, uint32_t len);

// Bytes taken (fewer after an error), -2 without a container open for writing.
// Throws EInOutError when a full output block cannot be written.
int32_t CompWrite(TCompStream* s, const void* buf, uint32_t len);

// 0 or a negative zlib code; -2 for nullptr. Always releases the container (also when it throws
// EInOutError because the trailer cannot be written).
int32_t CompClose(TCompStream* s);

// Releases the container without finishing it: a container being written gets neither the end of
// its deflate stream nor its trailer, so that what was written never reads as a valid container.
// For a run that was broken off. Gives what CompClose would, and Z_STREAM_ERROR (-2) for a
// container being written.
int32_t CompAbandon(TCompStream* s);

// True unless the open file is read as plain bytes (it does not begin with the signature).
bool CompIsCompressed(const TCompStream* s);

// Bytes of the file consumed so far by reading (read from it and not left unread in the input
// buffer); the file's size once everything has been read. 0 when not reading.
int64_t CompBytesConsumed(const TCompStream* s);

// The signature word, shared by every container of the process: low byte first.
void SetCompSignature(uint16_t signature);
void ResetCompSignature();  // back to 0x1F 0x8B (plain gzip)
