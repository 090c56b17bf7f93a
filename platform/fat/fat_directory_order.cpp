#include "platform/fat/fat_directory_order.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/fat/fat_cache.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"

namespace flopgen {

namespace {

using place = fat_slot_place;

bool is_live(const std::uint8_t* raw) { return raw[0] != fat_end_of_directory && raw[0] != fat_deleted; }

// A dirty sector of the write: what the medium held before it.
struct staged_sector {
  std::uint32_t sector;
  std::vector<std::uint8_t> before;  // empty: not known, so it goes out whole at once
};

// When a changed slot's new bytes go out, and what the sector shows there
// until then: the medium's bytes, marked deleted once the chain that held
// them is let go, or an end mark over bytes past the directory's end.
struct slot_stage {
  std::uint32_t stage = 0;
  int let_go_at = -1;
  bool over_old_bytes = false;
};

// A slot's change at one stage that a change in another sector at a
// later stage relies on: the earlier run of a chain's order.
struct tie {
  place at;
  std::uint32_t stage;
  std::uint32_t needed_by;
};

struct write_plan {
  std::map<std::uint32_t, staged_sector> sectors;
  std::map<place, slot_stage> slots;
  std::vector<tie> ties;
  std::uint32_t last_stage = 0;
};

const std::uint8_t* before_of(const write_plan& plan, place p) {
  auto found = plan.sectors.find(p.sector);
  if (found == plan.sectors.end() || found->second.before.empty()) return nullptr;
  return found->second.before.data() + p.offset;
}

const std::uint8_t* now_of(fat_volume* volume, place p) {
  auto found = volume->cache.find(p.sector);
  return found == volume->cache.end() ? nullptr : found->second.bytes.get() + p.offset;
}

// The places that pass, in runs of one sector each, in the chain's order.
template <class Keep>
std::vector<std::vector<place>> runs_by_sector(const std::vector<place>& places, Keep keep) {
  std::vector<std::vector<place>> runs;
  for (const place& p : places) {
    if (!keep(p)) continue;
    if (runs.empty() || runs.back().front().sector != p.sector) runs.emplace_back();
    runs.back().push_back(p);
  }
  return runs;
}

// A chain the medium holds goes from its first piece on: each later
// sector one stage after the one before it.
std::map<place, std::uint32_t> let_go_stages(fat_volume* volume, write_plan* plan) {
  std::map<place, std::uint32_t> stages;
  for (const fat_chain_change& change : volume->chain_changes) {
    if (change.created) continue;
    auto runs = runs_by_sector(change.places, [&](const place& p) {
      const std::uint8_t* before = before_of(*plan, p);
      return before != nullptr && is_live(before);
    });
    for (std::uint32_t stage = 0; stage < runs.size(); ++stage) {
      // The first chain let go there was the medium's.
      for (const place& p : runs[stage]) {
        stages.emplace(p, stage);
        if (stage + 1 < runs.size()) plan->ties.push_back({p, stage, stage + 1});
      }
    }
  }
  return stages;
}

// A chain made goes from its entry's sector back: each earlier sector one
// stage after the one after it, and none before the slots it takes were
// let go.
void stage_made_chains(fat_volume* volume, write_plan* plan, const std::map<place, std::uint32_t>& let_go) {
  std::map<place, std::size_t> last_maker;
  for (std::size_t i = 0; i < volume->chain_changes.size(); ++i) {
    if (!volume->chain_changes[i].created) continue;
    for (const place& p : volume->chain_changes[i].places) last_maker[p] = i;
  }
  for (std::size_t i = 0; i < volume->chain_changes.size(); ++i) {
    const fat_chain_change& change = volume->chain_changes[i];
    if (!change.created) continue;
    auto runs = runs_by_sector(change.places, [&](const place& p) {
      const std::uint8_t* before = before_of(*plan, p);
      const std::uint8_t* now = now_of(volume, p);
      return last_maker[p] == i && before != nullptr && now != nullptr && is_live(now) &&
             std::memcmp(before, now, fat_entry_size) != 0;
    });
    std::uint32_t next_stage = 0;
    std::vector<std::uint32_t> run_stages(runs.size());
    for (std::size_t r = runs.size(); r-- > 0;) {
      std::uint32_t stage = r + 1 == runs.size() ? 0 : next_stage + 1;
      for (const place& p : runs[r]) {
        auto freed = let_go.find(p);
        if (freed != let_go.end()) stage = std::max(stage, freed->second);
      }
      for (const place& p : runs[r]) {
        slot_stage& s = plan->slots[p];
        s.stage = stage;
        auto freed = let_go.find(p);
        if (freed != let_go.end()) {
          s.let_go_at = static_cast<int>(freed->second);
        } else {
          s.over_old_bytes = is_live(before_of(*plan, p));
        }
      }
      run_stages[r] = stage;
      next_stage = stage;
    }
    for (std::size_t r = 1; r < runs.size(); ++r) {
      for (const place& p : runs[r]) plan->ties.push_back({p, run_stages[r], run_stages[r - 1]});
    }
  }
}

// An end mark moved on goes last: until then what lies past it stays out
// of sight, whatever stage it is at.
void stage_end_moves(fat_volume* volume, write_plan* plan) {
  for (const auto& [p, s] : plan->slots) plan->last_stage = std::max(plan->last_stage, s.stage);
  for (const fat_chain_change& change : volume->chain_changes) {
    for (const place& p : change.places) {
      const std::uint8_t* before = before_of(*plan, p);
      const std::uint8_t* now = now_of(volume, p);
      if (before == nullptr || now == nullptr || plan->slots.count(p) != 0) continue;
      if (before[0] == fat_end_of_directory && now[0] == fat_deleted) plan->slots[p].stage = plan->last_stage;
    }
  }
}

write_plan plan_write(fat_volume* volume, const std::vector<std::uint32_t>& sectors) {
  write_plan plan;
  std::uint32_t size = volume->geometry.bytes_per_sector;
  for (std::uint32_t sector : sectors) {
    const fat_cached_sector& cached = volume->cache.find(sector)->second;
    staged_sector staged{sector, {}};
    if (cached.medium) staged.before.assign(cached.medium.get(), cached.medium.get() + size);
    plan.sectors.emplace(sector, std::move(staged));
  }
  std::map<place, std::uint32_t> let_go = let_go_stages(volume, &plan);
  stage_made_chains(volume, &plan, let_go);
  for (const auto& [p, stage] : let_go) {
    if (plan.slots.count(p) == 0) plan.slots[p].stage = stage;
  }
  stage_end_moves(volume, &plan);
  return plan;
}

// Where no chain of the write lies in more than one sector, each lands
// whole with its sector, and the write needs one stage: no sector's
// former bytes are kept to plan it.
bool crosses_sectors(const fat_volume* volume) {
  for (const fat_chain_change& change : volume->chain_changes) {
    if (!change.places.empty() && change.places.front().sector != change.places.back().sector) return true;
  }
  return false;
}

write_plan plan_in_one_stage(const std::vector<std::uint32_t>& sectors) {
  write_plan plan;
  for (std::uint32_t sector : sectors) plan.sectors.emplace(sector, staged_sector{sector, {}});
  return plan;
}

// The sector as it stands after the given stage.
void image_at(fat_volume* volume, const write_plan& plan, std::uint32_t sector, std::uint32_t stage, std::uint8_t* image) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  std::memcpy(image, volume->cache.find(sector)->second.bytes.get(), size);
  const staged_sector& staged = plan.sectors.at(sector);
  if (staged.before.empty()) return;
  for (auto at = plan.slots.lower_bound({sector, 0}); at != plan.slots.end() && at->first.sector == sector; ++at) {
    const slot_stage& s = at->second;
    if (s.stage <= stage) continue;
    std::uint8_t* slot = image + at->first.offset;
    std::memcpy(slot, staged.before.data() + at->first.offset, fat_entry_size);
    if (s.let_go_at >= 0 && stage >= static_cast<std::uint32_t>(s.let_go_at)) slot[0] = fat_deleted;
    if (s.let_go_at < 0 && s.over_old_bytes) slot[0] = fat_end_of_directory;
  }
}

// The sectors' images after each stage, stage by stage, and which of them
// go out at each: a sector where its image differs from what the medium
// will hold by then.
struct stage_images {
  std::vector<std::vector<std::uint8_t>> bytes;  // by stage, the sectors' images side by side
  std::vector<std::vector<bool>> sent;            // by stage, by sector
};

stage_images images_of(fat_volume* volume, const write_plan& plan, const std::vector<std::uint32_t>& sectors) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  stage_images images;
  images.bytes.assign(plan.last_stage + 1, std::vector<std::uint8_t>(sectors.size() * size));
  images.sent.assign(plan.last_stage + 1, std::vector<bool>(sectors.size()));
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    const std::uint8_t* held = volume->cache.find(sectors[i])->second.medium.get();
    for (std::uint32_t stage = 0; stage <= plan.last_stage; ++stage) {
      std::uint8_t* image = images.bytes[stage].data() + i * size;
      image_at(volume, plan, sectors[i], stage, image);
      images.sent[stage][i] = held == nullptr || std::memcmp(held, image, size) != 0;
      if (images.sent[stage][i]) held = image;
    }
  }
  return images;
}

// Whether a cut may find the sector as the medium holds it while the
// sectors around it have moved on: it shows no entry but the directory's
// own (none past an end mark; past the root's first sector, where what
// comes before it is not known here, none at all), so a later sector's
// change that uncovers it uncovers nothing.
bool shows_only_its_own(fat_volume* volume, std::uint32_t sector) {
  const fat_geometry& g = volume->geometry;
  bool in_root = sector >= g.root_first_sector && sector < g.root_first_sector + g.root_sector_count;
  std::uint32_t first = in_root ? g.root_first_sector : sector;
  bool ended = !in_root;
  for (std::uint32_t at = first; at <= sector; ++at) {
    auto found = volume->cache.find(at);
    if (found == volume->cache.end() || !found->second.medium) return false;
    const std::uint8_t* held = found->second.medium.get();
    for (std::uint32_t offset = 0; offset < g.bytes_per_sector; offset += fat_entry_size) {
      if (held[offset] == fat_end_of_directory) ended = true;
      if (ended && is_live(held + offset) && at == sector) return false;
    }
  }
  return true;
}

// Whether a sector's first write, at stage from, may wait for its next, at
// stage to, so that it goes out once: no change it carries is one another
// sector's change relies on before then, and the medium's bytes it keeps
// meanwhile show nothing and hide nothing the stage's image would not.
bool may_wait(fat_volume* volume, const write_plan& plan, std::uint32_t sector, const std::uint8_t* image,
              std::uint32_t from, std::uint32_t to) {
  const staged_sector& staged = plan.sectors.at(sector);
  if (staged.before.empty() || !shows_only_its_own(volume, sector)) return false;
  for (const tie& t : plan.ties) {
    if (t.at.sector == sector && t.stage <= from && t.needed_by <= to) return false;
  }
  for (std::uint32_t offset = 0; offset < staged.before.size(); offset += fat_entry_size) {
    if (image[offset] == fat_end_of_directory && staged.before[offset] != fat_end_of_directory) return false;
  }
  return true;
}

// A sector written at two stages or more whose first writes carry nothing
// a later stage relies on goes out at the later one alone, where that
// takes a request or its last sector away: one that leads or parts a
// request of its stage goes with it, as a request after it, or after the
// FAT it follows, would start a sector later (one more request, and one
// more turn where each is read back). From the last sector back, so the
// runs shorten from their ends.
void send_each_once_where_order_allows(fat_volume* volume, const write_plan& plan,
                                       const std::vector<std::uint32_t>& sectors, stage_images* images) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  for (std::size_t i = sectors.size(); i-- > 0;) {
    std::vector<std::uint32_t> stages;
    for (std::uint32_t stage = 0; stage <= plan.last_stage; ++stage) {
      if (images->sent[stage][i]) stages.push_back(stage);
    }
    for (std::size_t k = 0; k + 1 < stages.size(); ++k) {
      const std::vector<bool>& sent = images->sent[stages[k]];
      bool leads = i + 1 < sectors.size() && sectors[i + 1] == sectors[i] + 1 && sent[i + 1];
      if (leads || !may_wait(volume, plan, sectors[i], images->bytes[stages[k]].data() + i * size, stages[k], stages[k + 1])) {
        break;
      }
      images->sent[stages[k]][i] = false;
    }
  }
}

// One stage: each run of the adjacent sectors it sends in one request; the
// medium's copy follows.
int write_stage(fat_volume* volume, const std::vector<std::uint32_t>& sectors, const stage_images& images,
                std::uint32_t stage, fat_request_joiner* joiner) {
  std::uint32_t size = volume->geometry.bytes_per_sector;
  const std::vector<bool>& sent = images.sent[stage];
  const std::uint8_t* bytes = images.bytes[stage].data();
  for (std::size_t i = 0; i < sectors.size();) {
    if (!sent[i]) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < sectors.size() && sectors[last + 1] == sectors[last] + 1 && sent[last + 1]) ++last;
    std::size_t count = last + 1 - i;
    if (fat_joined_write(volume, joiner, fat_sector_offset(volume, sectors[i]), bytes + i * size,
                         static_cast<std::uint32_t>(count * size)) != 0) {
      return -1;
    }
    for (std::size_t k = i; k <= last; ++k) {
      fat_cached_sector& cached = volume->cache.find(sectors[k])->second;
      if (!cached.medium) cached.medium = std::make_unique<std::uint8_t[]>(size);
      std::memcpy(cached.medium.get(), bytes + k * size, size);
    }
    i = last + 1;
  }
  return 0;
}

}  // namespace

void fat_note_chain(fat_directory* directory, std::uint32_t first, std::uint32_t last, bool created) {
  fat_chain_change change{created, {}};
  for (std::uint32_t slot = first; slot <= last; ++slot) {
    std::uint32_t sector = 0;
    bool failed = false;
    std::uint8_t* raw = fat_slot(directory, slot, &sector, &failed);
    if (raw == nullptr) break;
    change.places.push_back({sector, static_cast<std::uint32_t>(raw - fat_sector(directory->volume, sector))});
  }
  directory->volume->chain_changes.push_back(std::move(change));
}

int fat_write_directories(fat_volume* volume, const std::vector<std::uint32_t>& sectors, fat_request_joiner* joiner) {
  write_plan plan = crosses_sectors(volume) ? plan_write(volume, sectors) : plan_in_one_stage(sectors);
  stage_images images = images_of(volume, plan, sectors);
  send_each_once_where_order_allows(volume, plan, sectors, &images);
  for (std::uint32_t stage = 0; stage <= plan.last_stage; ++stage) {
    if ((stage > 0 && fat_joined_barrier(volume, joiner) != 0) || write_stage(volume, sectors, images, stage, joiner) != 0) {
      return -1;
    }
  }
  for (std::uint32_t sector : sectors) {
    fat_cached_sector& cached = volume->cache.find(sector)->second;
    cached.dirty_from = cached.dirty_to = 0;
    cached.before_table = false;
  }
  volume->chain_changes.clear();
  return 0;
}

}  // namespace flopgen
