#pragma once
// A data asset listing files built into the app: package, file name and CRC32 text per
// entry. The shell neither reads nor writes it; it exists for the game's content tools,
// which may fill it. The manager's own record of the built-in files is the built-in
// manifest (platform/packages/FORMAT.md).

#include <string>
#include <vector>

namespace Quilar::Harrowmoss::Static::Packages {

class BuildInFileManifest {
public:
    struct Element {
        std::string PackageName;
        std::string FileName;
        std::string FileCRC32;
    };

    BuildInFileManifest() = default;

    std::vector<Element> BuildinFiles;
};

}  // namespace Quilar::Harrowmoss::Static::Packages
