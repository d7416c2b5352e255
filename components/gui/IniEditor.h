// Settings-file component: typed reads and writes of a profile (INI) file,
// lists of key names, values and section names, and removal of keys and
// sections. It never fails: missing things and bad texts give the default.
#pragma once

#include <string>

#include "gui/Classes.h"

// Where a relative file name starts: the program's directory, the Windows directory, or nowhere,
// with the name used as it stands.
enum TFileLocation { ApplicationPath, WindowsPath, PathInFileName };

// Holds no file contents. Each access builds the file name anew and goes to the profile functions,
// so a changed FileName or FileLocation takes effect with the next call.
class TIniEditor : public TComponent {
public:
    explicit TIniEditor(TComponent* AOwner);
    ~TIniEditor() override;

    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value);
    TFileLocation FileLocation() const { return FFileLocation; }
    void SetFileLocation(TFileLocation value);  // computes BasePath in every case
    const std::string& BasePath() const { return basePath_; }
    // Joins base path and file name, and appends ".INI" when the result has no dot.
    std::string FullFileName() const;

    void WriteBool(const std::string& Section, const std::string& Key, bool Value);
    void WriteChar(const std::string& Section, const std::string& Key, char Value);
    void WriteInt(const std::string& Section, const std::string& Key, int32_t Value);
    void WriteReal(const std::string& Section, const std::string& Key, double Value);
    void WriteStr(const std::string& Section, const std::string& Key, const std::string& Value);
    bool ReadBool(const std::string& Section, const std::string& Key, bool Default);
    char ReadChar(const std::string& Section, const std::string& Key, char Default);
    int32_t ReadInt(const std::string& Section, const std::string& Key, int32_t Default);
    double ReadReal(const std::string& Section, const std::string& Key, double Default);
    std::string ReadStr(const std::string& Section, const std::string& Key, const std::string& Default);
    // Fills List with the key names of the section; ReadValues gives the values instead.
    void ReadSection(const std::string& Section, TStringList& List);
    void ReadValues(const std::string& Section, TStringList& List);
    void ReadAllSections(TStringList& List);
    void InitEntry(const std::string& Section, const std::string& Key);
    void InitSection(const std::string& Section);
    void EraseSection(const std::string& Section);
    void EraseEntry(const std::string& Section, const std::string& Key);

    static std::string BoolToText(bool value);
    // Inverse of BoolToText that also takes "yes" and "1".
    static bool TextToBool(const std::string& text);

private:
    // Shared by the list readers; an empty Section asks for section names.
    void ReadNames(const std::string& Section, TStringList& List);

    std::string FFileName;
    // Empty or ending in '/'. It stays empty until SetFileLocation is first called.
    std::string basePath_;
    TFileLocation FFileLocation = ApplicationPath;
    // Working list of ReadValues, cleared at the start of each call.
    TStringList keyList_;
};
