#pragma once

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WebConfig.h"

namespace kerrova {

// The web configuration file while the exporter runs: read again as soon as it or
// a file it names (certificate, key, client CA) has changed, so that a rotated
// certificate is served on the next new connection without a restart. A change
// that does not load keeps the last good configuration, said once for that change.
class WebConfigFile {
  public:
    explicit WebConfigFile(std::string path);

    // The first reading; false and error (naming the field) when it does not load.
    bool load(std::string& error);

    // The configuration now, read again first if a file changed. Cheap when nothing
    // did: a stat of each file.
    std::shared_ptr<const WebConfig> current();
    // The configuration as last read, without looking at the files.
    std::shared_ptr<const WebConfig> last();

    const std::string& path() const { return path_; }
    bool servesTls() const { return servesTls_; }
    // Changes that did not load, and whether the latest reading loaded.
    uint64_t failedReloads() const { return failedReloads_.load(); }
    bool lastReloadGood() const { return lastGood_.load(); }

  private:
    // What tells a file changed: which file it is, its size and its times.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{}, changed{};
        bool operator==(const Stamp& o) const;
    };
    static std::vector<Stamp> stampsOf(const std::vector<std::string>& files);

    const std::string path_;
    bool servesTls_ = false;
    std::mutex mutex_;
    std::shared_ptr<const WebConfig> config_;
    std::vector<std::string> files_;
    std::vector<Stamp> stamps_;  // of files_ when config_ or the last failure was read
    std::atomic<uint64_t> failedReloads_{0};
    std::atomic<bool> lastGood_{true};
};

}  // namespace kerrova
