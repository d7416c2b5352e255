#include "ZyCompU.h"
TZyComp::TZyComp(void*) : FFileSource("data.dat"), FFileDestination("data.Comp"), FUnCompBuffer(BufferSize + 1), FCompBuffer(BufferSize) {}
TZyComp::~TZyComp() = default;
int TZyComp::Compress() { return 2; }
int TZyComp::UnCompress() { return 1; }
void TZyComp::GetUnCompBuffer(const char*& Buffer, int32_t& Length) { FUnCompBuffer[FUnCompLength] = 0; Buffer = FUnCompBuffer.data(); Length = FUnCompLength; }
bool TZyComp::AddToCompBuffer(const void*, int32_t, bool) { return false; }
void TZyComp::DoProgress() { if (FOnProgress) FOnProgress(this); }
void TZyComp::SetEnablePassWord(bool v) { FEnablePassWord = v; }
void TZyComp::SetCompressionLevel(uint8_t v) { FCompressionLevel = v; }
void TZyComp::SetProgressStep(uint8_t v) { FProgressStep = v; }
