// TZyComp: packs a file or its pack buffer into a container file and unpacks a container into a
// file or its unpack buffer. One call per run; small integer result codes.
#pragma once

#include <cstdint>
#include <functional>

#include "core/Classes.h"
#include <string>
#include <vector>

#include "CompIO.h"

enum TCompressionType : uint8_t { Standard, Filtered, HuffmanOnly };

// Results of Compress and UnCompress. Callers and stored expectations know them by number, so the
// values are fixed and the type converts to int.
enum TZyCompResult : int32_t {
    zcOk = 0,
    // Compress, file mode: FileSource cannot be opened. UnCompress: FileSource does not exist,
    // cannot be opened or read as a container, or holds more than the unpack buffer takes.
    zcSourceFailed = 1,
    // Compress: FileDestination cannot be opened as a container for writing. UnCompress, file
    // mode: FileDestination cannot be created, or took fewer bytes than it was given. Both, file
    // mode: FileDestination is FileSource, under any name (writing it would destroy it).
    zcDestinationFailed = 2,
    // UnCompress: closing the container failed (bad header, corrupt or cut data, CRC or length
    // mismatch, a file error while reading).
    zcContainerDamaged = 3,
    zcNotAContainer = 4,  // UnCompress, buffer mode: FileSource lacks the signature
    zcSourceReadFailed = 101,  // Compress, file mode: reading FileSource failed
    zcContainerShort = 102,  // Compress: the container took fewer bytes than it was given
    zcFinishFailed = 103,  // Compress: finishing or closing the container failed
};

class TZyComp;

class TZyComp : public TObject {
public:
    static constexpr int32_t kBufferSize = 524288;  // each of the two buffers

    explicit TZyComp(void* Owner = nullptr);
    virtual ~TZyComp();
    TZyComp(const TZyComp&) = delete;
    TZyComp& operator=(const TZyComp&) = delete;

    // zcOk, zcSourceFailed, zcDestinationFailed, zcSourceReadFailed, zcContainerShort (also
    // when the pack buffer overflowed) or zcFinishFailed.
    TZyCompResult Compress();
    // Compress into the file open as Descriptor instead of opening FileDestination by name, for a
    // caller that made the file itself and must not have it opened again by name (a link could
    // have taken the name meanwhile). FileDestination names it in messages; Descriptor stays the
    // caller's. A negative Descriptor gives zcDestinationFailed.
    TZyCompResult CompressTo(int Descriptor);
    // zcOk, zcSourceFailed, zcDestinationFailed, zcContainerDamaged or zcNotAContainer.
    TZyCompResult UnCompress();

    // The unpacked data, followed by a zero byte (so text can be taken as a C string).
    void GetUnCompBuffer(const char*& Buffer, int32_t& Length);
    // Appends bytes 0..LastIndex of Source (none when LastIndex < 0), emptying the pack buffer
    // first when Clear is set. Gives false and takes nothing when they would not fit; a
    // following buffer-mode Compress then answers 102 until the buffer is emptied.
    bool AddToCompBuffer(const void* Source, int32_t LastIndex, bool Clear);

    virtual void DoProgress();

    // Properties.
    bool unComptoBuff() const { return FunComptoBuff; }
    void SetunComptoBuff(bool v) { FunComptoBuff = v; }
    bool CompfromBuff() const { return FCompfromBuff; }
    void SetCompfromBuff(bool v) { FCompfromBuff = v; }
    uint16_t PassWord() const { return FPassWord; }
    void SetPassWord(uint16_t v) { FPassWord = v; }
    bool EnablePassWord() const { return FEnablePassWord; }
    void SetEnablePassWord(bool v);  // True: PassWord becomes the process-wide signature
    bool DeleteSource() const { return FDeleteSource; }
    void SetDeleteSource(bool v) { FDeleteSource = v; }
    const std::string& FileSource() const { return FFileSource; }
    void SetFileSource(const std::string& v) { FFileSource = v; }
    const std::string& FileDestination() const { return FFileDestination; }
    void SetFileDestination(const std::string& v) { FFileDestination = v; }
    uint8_t CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(uint8_t v);  // 1..9
    TCompressionType CompressionType() const { return FCompressionType; }
    void SetCompressionType(TCompressionType v) { FCompressionType = v; }
    bool WindowOnError() const { return FWindowOnError; }
    void SetWindowOnError(bool v) { FWindowOnError = v; }
    uint8_t ProgressStep() const { return FProgressStep; }
    void SetProgressStep(uint8_t v);  // 0..100; 0: no progress events
    const TNotifyEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TNotifyEvent v) { FOnProgress = std::move(v); }

    int32_t LastPercent() const { return lastPercent_; }  // percentage at the last progress event
    int32_t UnCompLength() const { return unCompLength_; }
    int32_t CompLength() const { return compLength_; }

private:
    std::string CompressMode() const;
    TZyCompResult Pack(int destFd);
    TCompStream* OpenDestination(int destFd, int source);
    TZyCompResult CompressFile(int source, TCompStream* dest);
    TZyCompResult CompressBuffer(TCompStream* dest);
    TZyCompResult EndCompress(int source, TCompStream* dest, TZyCompResult r, bool brokenOff);
    TZyCompResult UnCompressData(TCompStream* source, int dest, int64_t total);
    void ProgressStepBy(int64_t count);
    void ShowError(const std::string& text) const;

    uint16_t FPassWord = 0;
    bool FEnablePassWord = false;
    bool FunComptoBuff = false;
    bool FCompfromBuff = false;
    std::string FFileSource;
    std::string FFileDestination;
    bool FDeleteSource = false;
    uint8_t FCompressionLevel = 6;
    TCompressionType FCompressionType = Standard;
    bool FWindowOnError = true;
    TNotifyEvent FOnProgress;
    int32_t lastPercent_ = 0;
    uint8_t FProgressStep = 0;
    std::vector<char> unCompBuffer_;  // kBufferSize + 1 (room for the terminating zero)
    std::vector<char> compBuffer_;  // kBufferSize
    int32_t unCompLength_ = 0;
    int32_t compLength_ = 0;
    bool compOverflow_ = false;
    int64_t done_ = 0;
    int64_t total_ = 0;
};
