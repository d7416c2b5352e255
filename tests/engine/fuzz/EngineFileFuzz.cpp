/*
 * Runs one input through the engine's store and project readers and traps when a result breaks a
 * rule the engine must keep. The bytes first serve as the store file, loaded and then re-read, and
 * then as the file of project P, which is loaded, registered and deleted again. One form and one
 * temporary data directory, built on the first call, serve later inputs too, so files and store
 * lines are set anew before each stage.
 */
#include "EngineFileFuzz.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "EngineAccess.h"
#include "TempDir.h"
#include "ZyCompU.h"
#include "mainformdll.h"

namespace {

using State = TKFormTestAccess;

// A trap ends the process in every build, so a broken rule stops the run at its input; an assert
// would vanish under NDEBUG.
[[noreturn]] void Fail() { __builtin_trap(); }

struct Setting {
    testsupport::TempDir dir{"chanlink-fuzz"};
    TKForm* form = nullptr;
    TZyComp packer;

    Setting() {
        // Has to come before the form is made, since the form looks for its store as it is
        // constructed.
        setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
        form = new TKForm();  // loads the (missing) store
        if (::mkdir((dir / "chanlink").c_str(), 0700) != 0) Fail();
        packer.SetWindowOnError(false);
        packer.SetCompfromBuff(true);
    }

    ~Setting() { delete form; }

    // The file at path: the bytes as they are, or packed as a container.
    void Write(const std::string& path, const uint8_t* data, size_t size, bool asIs) {
        if (asIs) {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            return;
        }
        packer.SetFileDestination(path);
        if (size > static_cast<size_t>(TZyComp::kBufferSize)) size = TZyComp::kBufferSize;
        // The count goes in less one: 10 bytes pass 9, and empty content passes -1.
        packer.AddToCompBuffer(data, static_cast<int32_t>(size) - 1, true);
        if (packer.Compress() != zcOk) Fail();
    }
};

void CheckStore(const TKForm& form) {
    if (form.Projects().Lines().size() % 2 != 0) Fail();
    for (const std::string& line : form.Projects().Lines())
        if (line.find_first_of("\r\n") != std::string::npos || line.find('\0') != std::string::npos) Fail();
}

}  // namespace

int EngineFileFuzzOneInput(const uint8_t* data, size_t size) {
    static Setting setting;
    TKForm& form = *setting.form;
    // An empty input has no choosing byte and may come with a null pointer, so it is taken as
    // empty content to be packed.
    const bool asIs = size > 0 && (data[0] & 1) != 0;
    const uint8_t* content = size > 0 ? data + 1 : data;
    const size_t length = size > 0 ? size - 1 : 0;

    // The store: loaded as at start-up, and re-read as before a change.
    setting.Write(form.Projects().Path(), content, length, asIs);
    form.FormCreate();
    CheckStore(form);
    form.RefreshStore();
    CheckStore(form);

    // The same bytes as a project file.
    const std::string path = setting.dir / "P.encr";
    setting.Write(path, content, length, asIs);
    TResultCode code = -1;
    std::string msg;
    // Entered directly, so that the load does not depend on what the bytes left in the store.
    State::Store(form) = {"P", path};
    TProjectHeader header;
    form.LoadProject("P", header, code, msg);
    if (code != rcOk && code != rcFileError && code != rcFileNotFound) Fail();
    if (code == rcOk) {
        if (form.Protocol().FlashLength() <= 0 || form.Protocol().FlashLength() > project_layout::kMaxFlashLength)
            Fail();
        const std::vector<uint8_t>& flash = form.Protocol().FlashImage();
        // The image is one byte longer than FlashSize says; adding in size_t keeps the largest
        // value from wrapping to 0.
        if (flash.size() != size_t{header.FlashSize()} + 1 || flash.size() < size_t(form.Protocol().FlashLength()))
            Fail();
        if (form.Protocol().EepromLength() > 0 &&
            form.Protocol().EepromImage().size() != size_t(form.Protocol().EepromLength()))
            Fail();
    }
    // Registered into an empty store, so that a damaged store is not kept aside each time.
    ::unlink(form.Projects().Path().c_str());
    State::Store(form).clear();
    form.AddProject(path, code, msg);
    if (code != rcOk && code != rcFileError && code != rcAlreadyExists) Fail();
    if (code == rcOk) form.DeleteProject("P", code, msg);
    return 0;
}
