#pragma once

// How sharp a screenshot of the window is. Text and borders drawn as they should be give many
// hard edges (neighbouring pixels of very different brightness); a view left under a blur of a
// few pixels gives next to none, however much text it holds.

#include <filesystem>
#include <optional>

namespace mq::testing {

// The share of neighbouring pixel pairs (across and down) of the PNG whose brightness differs by
// a hard edge's step, from 0 to 1; none when the file cannot be read as an image.
[[nodiscard]] std::optional<double> hard_edge_share(const std::filesystem::path& png);

// The least share a sharp screenshot of the page shows: every view holds text (the header's
// tabs and the status bar at least).
inline constexpr double kSharpShotLeastHardEdgeShare = 0.002;

}  // namespace mq::testing
