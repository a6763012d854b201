#pragma once
// A new instance made from an archive or a service (pack imports, modpack installs) takes its
// name in one step that other processes see: the instance folder, marked as an installation
// while it is still hidden, is renamed into place without replacing anything (a name already
// there, whatever is there, goes on to "{name} (2)", "{name} (3)", …), and holds the marker
// ".quarn-importing" until the instance is whole. The listing leaves out
// folders with the marker, so an interrupted import never lists as an ordinary instance; the
// next claim in the same root removes those whose importer is gone (no mark holds them).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/mod_loader.hpp"
#include "install/instance_handle.hpp"
#include "util/error.hpp"
#include "util/jobs.hpp"

namespace quarn::install {

inline constexpr std::string_view kImportMarker = ".quarn-importing";

// True when the instance folder holds the marker of an import that has not finished.
bool being_imported(const std::filesystem::path& instance_folder);

class NewInstance {
public:
    NewInstance(NewInstance&& other) noexcept;
    NewInstance& operator=(NewInstance&&) = delete;
    NewInstance(const NewInstance&) = delete;
    ~NewInstance();  // unfinished: the folder and what was put in it go

    const std::string& name() const { return instance_.id(); }
    const std::filesystem::path& folder() const { return instance_.folder(); }
    // The instance, its game directory its own folder ("isolated"), held in use meanwhile.
    const InstanceHandle& instance() const { return instance_; }

    // The instance is whole (or stays as it is, with what could be fetched): it lists from now on.
    Result<void> finish();

private:
    friend Result<NewInstance> claim_new_instance(const GameRoot& root, const std::string& wanted);
    NewInstance(InstanceHandle instance, InstanceMark mark) : instance_(std::move(instance)), mark_(std::move(mark)) {}
    InstanceHandle instance_;
    InstanceMark mark_;
    bool open_ = true;
};

// Removes the folders of imports in `root` whose importer is gone. Failures are ignored.
void sweep_stale_imports(const GameRoot& root);

// Sweeps, then takes `wanted` (which must pass the instance-name rule), else the first free
// "{wanted} (n)" for n = 2, 3, … Messages: the name rule's, "无法创建文件夹 {folder}: …".
Result<NewInstance> claim_new_instance(const GameRoot& root, const std::string& wanted);

// Installs the game a pack asks for as the instance `target` (held in use by the caller),
// through the job's download source: the loader when one is named with its version, else the plain game found in the version manifest ("找不到原版
// {version}" when it is not there).
Result<void> install_pack_game(Job& job, const InstanceHandle& target, const std::string& game_version,
                               std::optional<ModLoader> loader, const std::string& loader_version);

}  // namespace quarn::install
