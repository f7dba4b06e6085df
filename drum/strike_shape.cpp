/*
 * Builds strikes as short lists of weighted junctions and plays them on a mesh. The builders start
 * from an empty shape and add junctions through add_point, which clips and merges them; shapes of
 * several points then pass through normalised, so clipping at the grid's edge does not weaken the
 * strike. strike_shaped finally strikes the mesh once per point.
 */
#include "strike_shape.h"

#include "played_mesh.h"

namespace {

// sin(pi k / 7) for k = 0 .. 7, so the shape needs no maths library.
constexpr float kRimSine[kMeshSize] = {0.0f,         0.433883739f, 0.781831482f, 0.974927912f,
                                       0.974927912f, 0.781831482f, 0.433883739f, 0.0f};

void add_point(StrikeShape& shape, int row, int column, float weight) {
    // The negated test drops NaN along with zero and negative weights.
    if (row < 0 || row >= kMeshSize || column < 0 || column >= kMeshSize || !(weight > 0.0f)) return;
    for (int i = 0; i < shape.count; ++i) {
        if (shape.points[i].row == row && shape.points[i].column == column) {
            shape.points[i].weight += weight;
            return;
        }
    }
    // With the list full, a new junction is dropped, though one already listed still gains weight.
    if (shape.count < kMaxStrikePoints) shape.points[shape.count++] = StrikePoint{row, column, weight};
}

// Shares summing to 1.
StrikeShape normalised(StrikeShape shape) {
    float total = 0.0f;
    for (int i = 0; i < shape.count; ++i) total += shape.points[i].weight;
    // An empty shape stays empty instead of dividing by zero.
    if (total > 0.0f) {
        for (int i = 0; i < shape.count; ++i) shape.points[i].weight /= total;
    }
    return shape;
}

}  // namespace

StrikeShape single_junction(int row, int column) {
    StrikeShape shape{};
    add_point(shape, row, column, 1.0f);
    return shape;
}

StrikeShape beater_footprint(int row, int column, int radius) {
    StrikeShape shape{};
    add_point(shape, row, column, 1.0f);
    if (radius >= 1) {
        // At corner (0, 0) with radius 1, two neighbours are clipped: 1, 0.5 and 0.5 become 0.5,
        // 0.25 and 0.25.
        add_point(shape, row - 1, column, 0.5f);
        add_point(shape, row + 1, column, 0.5f);
        add_point(shape, row, column - 1, 0.5f);
        add_point(shape, row, column + 1, 0.5f);
    }
    if (radius >= 2) {
        add_point(shape, row - 1, column - 1, 0.25f);
        add_point(shape, row - 1, column + 1, 0.25f);
        add_point(shape, row + 1, column - 1, 0.25f);
        add_point(shape, row + 1, column + 1, 0.25f);
    }
    return normalised(shape);
}

StrikeShape lowest_mode_shape() {
    StrikeShape shape{};
    for (int row = kFirstInterior; row <= kLastInterior; ++row) {
        for (int column = kFirstInterior; column <= kLastInterior; ++column) {
            // After scaling, junction (3, 3) carries about 0.0495 of the level and (1, 1) about
            // 0.0098.
            add_point(shape, row, column, kRimSine[row] * kRimSine[column]);
        }
    }
    return normalised(shape);
}

StrikeShape blended(const StrikeShape& a, const StrikeShape& b, float mix) {
    StrikeShape shape{};
    // Junctions present in both shapes merge into one point. At a mix of 0 or 1 the other shape's
    // weights are zero and add nothing.
    for (int i = 0; i < a.count; ++i) add_point(shape, a.points[i].row, a.points[i].column, mix * a.points[i].weight);
    for (int i = 0; i < b.count; ++i) {
        add_point(shape, b.points[i].row, b.points[i].column, (1.0f - mix) * b.points[i].weight);
    }
    return normalised(shape);
}

void strike_shaped(PlayedMesh& mesh, const StrikeShape& shape, float level) {
    for (int i = 0; i < shape.count; ++i) {
        const StrikePoint& p = shape.points[i];
        strike_played_mesh(mesh, level * p.weight, static_cast<float>(p.row), static_cast<float>(p.column));
    }
}
