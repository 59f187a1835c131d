// Holds a folder open through the layer until it is stopped, as another run of the program
// does: argv[1] the folder, argv[2] "all" to share deletion or "no-delete" not to, argv[3] a
// file it makes once the folder is open.
#include <windows.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const DWORD share = std::string(argv[2]) == "all"
                            ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                            : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE folder =
        CreateFileW(std::filesystem::path(argv[1]).wstring().c_str(), FILE_LIST_DIRECTORY, share,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return 3;
    }
    std::ofstream(argv[3]) << "open\n";
    for (;;) {
        ::pause();
    }
}
