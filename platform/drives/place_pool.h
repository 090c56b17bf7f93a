// The one place a drive kind's service call holds, kept rather than made
// anew at each call; a second one held meanwhile is made and freed.
#pragma once

namespace flopgen {

template <typename place_type>
struct place_pool {
  place_type spare{};
  bool taken = false;
};

template <typename place_type>
place_type* take_place(place_pool<place_type>* pool, const place_type& value) {
  if (pool->taken) return new place_type(value);
  pool->taken = true;
  pool->spare = value;
  return &pool->spare;
}

template <typename place_type>
void give_back_place(place_pool<place_type>* pool, place_type* place) {
  if (place == &pool->spare) {
    pool->taken = false;
  } else {
    delete place;
  }
}

}  // namespace flopgen
