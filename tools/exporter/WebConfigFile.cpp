/*
 * Keeps one parsed web configuration and swaps it for a new one when the files behind it change on
 * disk. load() does the first reading and settles whether TLS is served; current() then compares
 * fresh stat results with the stored ones and parses again only on a difference. Both replace the
 * shared pointer under the mutex, so a caller still holding an earlier configuration keeps it.
 * load() has to succeed first: until then current() compares two empty lists and returns null.
 */
#include "WebConfigFile.h"

#include <algorithm>
#include <cstdio>

#include "base/TraceLog.h"

namespace kerrova {

// A file replaced by a rename differs in inode even if size and modification time were carried
// over; the change time shows a rewrite whose modification time was set back.
bool WebConfigFile::Stamp::operator==(const Stamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

WebConfigFile::WebConfigFile(std::string path) : path_(std::move(path)) {}

std::vector<WebConfigFile::Stamp> WebConfigFile::stampsOf(const std::vector<std::string>& files) {
    std::vector<Stamp> stamps;
    for (const std::string& file : files) {
        Stamp stamp;
        struct stat info {};
        // A file that stat cannot reach keeps the default stamp, so its vanishing and its return
        // both count as changes.
        if (::stat(file.c_str(), &info) == 0) {
            stamp = {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
        }
        stamps.push_back(stamp);
    }
    return stamps;
}

bool WebConfigFile::load(std::string& error) {
    auto config = std::make_shared<WebConfig>();
    if (!loadWebConfig(path_, *config, error)) return false;
    std::vector<Stamp> stamps = stampsOf(config->files);
    std::lock_guard lock(mutex_);
    servesTls_ = config->tls != nullptr;
    files_ = config->files;
    stamps_ = std::move(stamps);
    config_ = std::move(config);
    return true;
}

std::shared_ptr<const WebConfig> WebConfigFile::last() {
    std::lock_guard lock(mutex_);
    return config_;
}

std::shared_ptr<const WebConfig> WebConfigFile::current() {
    std::lock_guard lock(mutex_);
    std::vector<Stamp> now = stampsOf(files_);
    if (now == stamps_) return config_;
    // The files to watch are the new configuration's, or the old ones plus the
    // configuration itself while a broken one is kept.
    auto config = std::make_shared<WebConfig>();
    std::string error;
    bool good = loadWebConfig(path_, *config, error);
    // Only load() sets servesTls_, so a file that parses well is still refused here when it would
    // switch between TLS and plain HTTP.
    if (good && (config->tls != nullptr) != servesTls_) {
        good = false;
        error = servesTls_
                    ? "tls_server_config: removed while serving TLS (restart to serve plain HTTP)"
                    : "tls_server_config: added while serving plain HTTP (restart to serve TLS)";
    }
    if (good) {
        files_ = config->files;
        stamps_ = stampsOf(files_);
        config_ = std::move(config);
        // exchange() gives the previous value: only the first good reading after a failed one is
        // traced.
        if (!lastGood_.exchange(true))
            TraceLog("web configuration %s: loaded again\r\n", path_.c_str());
        return config_;
    }
    // Watched from now on: the good configuration's files and those the broken one
    // named, so that mending either is seen.
    for (const std::string& file : config->files)
        if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
    // With the stamps renewed the next call finds no difference, so a broken change is counted and
    // reported once, not on each call.
    stamps_ = stampsOf(files_);
    ++failedReloads_;
    lastGood_ = false;
    std::fprintf(stderr, "kerrova-exporter: web configuration %s: %s; the last good one is kept\n",
                 path_.c_str(), error.c_str());
    TraceLog("web configuration %s: %s; the last good one is kept\r\n", path_.c_str(),
             error.c_str());
    return config_;
}

}  // namespace kerrova
