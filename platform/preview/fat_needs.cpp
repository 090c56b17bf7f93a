#include "platform/preview/fat_needs.h"

#include <algorithm>
#include <cstring>

#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_names.h"

namespace flopgen {

namespace {

using short_name = std::array<std::uint8_t, 11>;

bool is_taken(const fat_root_plan& plan, const short_name& name) {
  return std::find(plan.short_names.begin(), plan.short_names.end(), name) != plan.short_names.end();
}

// As the driver chooses: the name itself where it is free and needs no
// tail, else the first free "~N" alias.
short_name chosen_short_name(const fat_root_plan& plan, const fat_name_plan& name) {
  short_name chosen;
  std::memcpy(chosen.data(), name.short_name, chosen.size());
  if (!name.alias_needs_tail && !is_taken(plan, chosen)) return chosen;
  for (unsigned number = 1; number < 1000000; ++number) {
    fat_alias_with_tail(name.short_name, number, chosen.data());
    if (!is_taken(plan, chosen)) break;
  }
  return chosen;
}

// The entry that the driver finds for the name, as it matches one: its
// short name against the name and its long form, its long name against
// the long form. Case, leading spaces, trailing dots and spaces, and
// aliases all lead there.
bool answers_to(const fat_root_plan::planned& entry, const char* host_name, const char* long_form) {
  if (fat_short_name_answers(entry.short_text.c_str(), host_name)) return true;
  if (fat_short_name_answers(entry.short_text.c_str(), long_form)) return true;
  return !entry.long_name.empty() && fat_same_name_key(entry.long_name.c_str(), long_form);
}

}  // namespace

std::uint32_t fat_clusters_for(long long size, std::uint32_t cluster_bytes) {
  if (size <= 0 || cluster_bytes == 0) return 0;
  long long clusters = (size + cluster_bytes - 1) / cluster_bytes;
  return clusters > 0xFFFFFFFFLL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(clusters);
}

fat_root_plan fat_plan_root(std::uint32_t cluster_bytes, const std::uint8_t label[11]) {
  fat_root_plan plan{cluster_bytes, {}, {}, 1, 0};
  short_name label_name;
  std::memcpy(label_name.data(), label, label_name.size());
  plan.short_names.push_back(label_name);
  return plan;
}

fat_need fat_plan_file(fat_root_plan* plan, const char* host_name, long long size) {
  fat_need need{fat_need_taken, 0, 0, nullptr, 0};
  fat_name_plan name = fat_plan_name(host_name);
  if (name.form == fat_name_invalid) {
    need.refusal = fat_need_no_name;
    return need;
  }
  char long_form[fat_long_name_units * 3 + 1];
  fat_long_form(host_name, long_form, sizeof long_form);
  for (std::size_t i = 0; i < plan->entries.size(); ++i) {
    if (!answers_to(plan->entries[i], host_name, long_form)) continue;
    need.refusal = fat_need_same_name;
    need.same_as = i;
    return need;
  }
  need.device = fat_device_name(host_name);
  if (need.device != nullptr) {
    need.refusal = fat_need_device_name;
    return need;
  }
  short_name chosen = chosen_short_name(*plan, name);
  bool with_long_name = name.form == fat_name_long || std::memcmp(chosen.data(), name.short_name, chosen.size()) != 0;
  std::uint32_t pieces =
      with_long_name ? static_cast<std::uint32_t>((name.long_length + fat_units_per_entry - 1) / fat_units_per_entry) : 0;
  need.slots = pieces + 1;
  need.clusters = fat_clusters_for(size, plan->cluster_bytes);
  char short_text[13];
  fat_short_name_text(chosen.data(), short_text);
  plan->entries.push_back({host_name, short_text, with_long_name ? long_form : ""});
  plan->short_names.push_back(chosen);
  // The driver packs a fresh root as DOS does: each run follows the last,
  // across sector boundaries.
  plan->slots += need.slots;
  plan->clusters += need.clusters;
  return need;
}

}  // namespace flopgen
