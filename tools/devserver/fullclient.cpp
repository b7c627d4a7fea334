#include "fullclient.h"

#include <thread>

#include "publish/client.h"
#include "task/task.h"

namespace velmora::devserver {

std::expected<FullClient, std::string> build_full_client(const std::filesystem::path& source,
                                                         const std::filesystem::path& build, std::string version) {
  TaskProgress progress;  // nobody watches
  auto files = publish::list_source(source);
  if (!files) return std::unexpected(files.error());
  const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  publish::KnownDigests digests;
  if (auto ok = publish::digest_source(*files, digests, jobs, progress); !ok) return std::unexpected(ok.error());
  publish::KnownUnits units;
  const publish::BuildOptions options{publish::Layout::Fixed, 3, jobs, version};
  auto built = publish::build_client(*files, publish::Store{build, std::nullopt}, options, units, progress);
  if (!built) return std::unexpected(built.error());
  return FullClient{source, build, std::move(version), std::move(built->manifest)};
}

std::string FullClient::manifest_json(const std::string& base) const {
  fullinstall::QuarelManifest m = manifest;
  const std::string packs = base + "fullclient/packs/";
  m.base_url = base + "fullclient/files/";
  for (auto& p : m.download_packs) p.base_url = packs;
  for (auto& c : m.compressed_files) c.base_url = packs;
  auto text = publish::write_json(m);
  return text ? *text : std::string();
}

}  // namespace velmora::devserver
