/*
 * Turns typed settings into text in a profile file and reads them back, with a default supplied by
 * the caller. The typed writers end in WriteStr and the typed readers in ReadStr; both pass the
 * name built by FullFileName to the profile functions. That name depends on FileName and on the
 * base path, which SetFileLocation has to compute before a relative name can get its directory.
 * Without a file name, writes and removals do nothing, and reads give the default or an empty
 * list.
 */
#include "gui/IniEditor.h"

#include "profile/Profile.h"
#include "rtl/Rtl.h"

TIniEditor::TIniEditor(TComponent* AOwner) : TComponent(AOwner) {}

TIniEditor::~TIniEditor() = default;

void TIniEditor::SetFileName(const std::string& value) {
    if (value != FFileName) FFileName = value;
}

// Runs in full even for an unchanged value, so a repeated call refreshes the base path. The result
// is either empty or ends in '/', because FullFileName adds no separator of its own.
void TIniEditor::SetFileLocation(TFileLocation value) {
    FFileLocation = value;
    switch (FFileLocation) {
        case ApplicationPath: {
            std::string exe = profile::ApplicationFileName();
            size_t slash = exe.rfind('/');
            // Keeps the slash: "/opt/app/demo" gives "/opt/app/". A program name without a slash
            // gives an empty base.
            basePath_ = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
            break;
        }
        case WindowsPath:
            basePath_ = profile::WindowsDirectory();
            if (basePath_.empty() || basePath_.back() != '/') basePath_ += '/';
            break;
        case PathInFileName: basePath_.clear(); break;
    }
}

std::string TIniEditor::FullFileName() const {
    std::string full;
    // An absolute name wins over the base path, whatever the location is.
    if (basePath_.empty() || (!FFileName.empty() && FFileName[0] == '/'))
        full = FFileName;
    else if (!FFileName.empty() && FFileName[0] == '\\')
        full = basePath_ + FFileName.substr(1);
    else
        full = basePath_ + FFileName;
    // A name without a dot gets the extension: "/opt/app/demo" becomes "/opt/app/demo.INI".
    if (full.find('.') == std::string::npos) full += ".INI";
    return full;
}

std::string TIniEditor::BoolToText(bool value) { return value ? "True" : "False"; }

// Accepts "true" and "yes" in any mix of case, and "1". Any other text, the empty one included, is
// false.
bool TIniEditor::TextToBool(const std::string& text) {
    std::string upper = text;
    // Only ASCII letters are raised, so the result does not depend on the locale.
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return upper == "TRUE" || upper == "YES" || text == "1";
}

// ---- writes ---------------------------------------------------------------------

void TIniEditor::WriteStr(const std::string& Section, const std::string& Key, const std::string& Value) {
    if (Section.empty() || Key.empty() || FFileName.empty()) return;
    profile::WriteString(FullFileName(), Section, Key, Value);
}

void TIniEditor::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
    WriteStr(Section, Key, BoolToText(Value));
}

void TIniEditor::WriteChar(const std::string& Section, const std::string& Key, char Value) {
    // A zero character is stored as an empty value, which ReadChar turns back into its default.
    WriteStr(Section, Key, Value == '\0' ? std::string() : std::string(1, Value));
}

void TIniEditor::WriteInt(const std::string& Section, const std::string& Key, int32_t Value) {
    WriteStr(Section, Key, rtl::IntToStr(Value));
}

void TIniEditor::WriteReal(const std::string& Section, const std::string& Key, double Value) {
    WriteStr(Section, Key, rtl::FloatToStr(Value));
}

// Leaves the key in the file with an empty value, whereas EraseEntry removes the key.
void TIniEditor::InitEntry(const std::string& Section, const std::string& Key) {
    if (Section.empty() || FFileName.empty() || Key.empty()) return;
    profile::WriteString(FullFileName(), Section, Key, std::string());
}

// Deletes the section with its keys; the next write to it has to create it again.
void TIniEditor::InitSection(const std::string& Section) { EraseSection(Section); }

void TIniEditor::EraseSection(const std::string& Section) {
    if (Section.empty() || FFileName.empty()) return;
    profile::DeleteSection(FullFileName(), Section);
}

void TIniEditor::EraseEntry(const std::string& Section, const std::string& Key) {
    if (Section.empty() || FFileName.empty()) return;
    profile::DeleteKey(FullFileName(), Section, Key);
}

// ---- reads ------------------------------------------------------------------------

std::string TIniEditor::ReadStr(const std::string& Section, const std::string& Key, const std::string& Default) {
    if (Section.empty() || Key.empty() || FFileName.empty()) return Default;
    return profile::GetString(FullFileName(), Section, Key, Default);
}

bool TIniEditor::ReadBool(const std::string& Section, const std::string& Key, bool Default) {
    // The default travels as text too, so "True" or "False" comes back through the same conversion
    // as a stored value.
    return TextToBool(ReadStr(Section, Key, BoolToText(Default)));
}

char TIniEditor::ReadChar(const std::string& Section, const std::string& Key, char Default) {
    std::string text = ReadStr(Section, Key, Default == '\0' ? std::string() : std::string(1, Default));
    // Only the first character of a longer text counts.
    return text.empty() ? Default : text[0];
}

int32_t TIniEditor::ReadInt(const std::string& Section, const std::string& Key, int32_t Default) {
    auto value = rtl::TryStrToInt(ReadStr(Section, Key, rtl::IntToStr(Default)), true);
    // A text that is not a number gives no value here, and the caller's default is returned
    // instead.
    return value ? *value : Default;
}

double TIniEditor::ReadReal(const std::string& Section, const std::string& Key, double Default) {
    auto value = rtl::TryStrToFloat(ReadStr(Section, Key, rtl::FloatToStr(Default)), true);
    return value ? *value : Default;
}

// An empty Section selects the names of all sections, otherwise the key names of that section are
// listed. Old entries are dropped in either case, even when there is no file name.
void TIniEditor::ReadNames(const std::string& Section, TStringList& List) {
    if (FFileName.empty()) {
        List.Clear();
        return;
    }
    List.Clear();
    std::vector<std::string> names =
        Section.empty() ? profile::GetSectionNames(FullFileName()) : profile::GetKeyNames(FullFileName(), Section);
    List.BeginUpdate();
    for (const auto& name : names) List.Add(name);
    List.EndUpdate();
}

void TIniEditor::ReadSection(const std::string& Section, TStringList& List) { ReadNames(Section, List); }

void TIniEditor::ReadAllSections(TStringList& List) { ReadNames(std::string(), List); }

void TIniEditor::ReadValues(const std::string& Section, TStringList& List) {
    // The keys are collected in a list of their own, because List receives the values, one for
    // each key.
    keyList_.Clear();
    List.Clear();
    ReadNames(Section, keyList_);
    List.BeginUpdate();
    for (int i = 0; i < keyList_.Count(); ++i) List.Add(ReadStr(Section, keyList_[i], std::string()));
    List.EndUpdate();
}
