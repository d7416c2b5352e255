// What a reader of project files may ask of the store: a registered
// project's path. The store answers it; the protocol asks it.
#pragma once

#include <string>

class TProjectPaths {
public:
    // The file path of the project registered as Name (case ignored); false
    // when there is none.
    virtual bool ProjectPath(const std::string& Name, std::string& Path) const = 0;

protected:
    ~TProjectPaths() = default;
};
