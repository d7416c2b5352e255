#include "CompIO.h"
EInOutError::EInOutError(int errorCode, const std::string& what) : std::runtime_error(what), ErrorCode(errorCode) {}
TCompStream* CompOpen(const std::string&, const std::string&) { return nullptr; }
int32_t CompRead(TCompStream*, void*, uint32_t) { return -2; }
int32_t CompWrite(TCompStream*, const void*, uint32_t) { return -2; }
int32_t CompClose(TCompStream*) { return -2; }
bool CompIsCompressed(const TCompStream*) { return false; }
void SetCompSignature(uint16_t) {}
void ResetCompSignature() {}
