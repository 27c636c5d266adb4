#pragma once
#include "DropExpansion.h"

#include <atomic>

// The file system as the walk of a drop sees it, over Win32. Used from the
// walk's own thread; `cancelled` is set from the window's.
class TWinFileTree final : public IFileTree {
public:
    explicit TWinFileTree(const std::atomic<bool>& cancelled) : FCancelled(cancelled) {}

    TEntryInfo Info(const std::string& path) override;
    std::vector<TChild> List(const std::string& folder) override;
    bool Before(const std::string& a, const std::string& b) override;
    bool Cancelled() override { return FCancelled.load(); }
    std::unique_ptr<IByteSource> Open(const std::string& path) override;
    std::string FromCodePage(std::string_view bytes) override;

private:
    const std::atomic<bool>& FCancelled;
};
