// The plugin as an LV2 host sees it: the build-tree bundle discovered through
// lilv, its description read back port by port, and the shared object
// instantiated, connected by port symbol and played through lilv.

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lilv_world.h"
#include "ports.h"
#include "reference_vectors.h"
#include "sample_compare.h"

#ifndef WAVEGUIDE_MESH_LV2_VOCABULARY_DIR
#error "WAVEGUIDE_MESH_LV2_VOCABULARY_DIR (the installed LV2 vocabularies) is set by tests/data/CMakeLists.txt"
#endif

namespace {

// Loads the built bundle through lilv, checks what its description says about the plugin and its
// ports, then runs the binary and judges the samples it returns. The fixture opens a new world for
// each test and looks the plugin up in it, and the tests start from that pointer. Two of them read
// metadata against the port indices, the 8 by 8 grid and the stability limit. One reads declared
// ranges, and the two sound tests go through one helper that instantiates, connects, activates,
// runs and deactivates in that order. Helpers that return a value report failure by an empty or
// null result, which callers must allow for.
constexpr char kBundleDir[] = WAVEGUIDE_MESH_BUNDLE_DIR;
// The two literals are joined at compile time, so the macro must expand to a string literal, not
// to a variable.
constexpr char kCoreBundleDir[] = WAVEGUIDE_MESH_LV2_VOCABULARY_DIR "/core.lv2/";

// Each prefix keeps its closing # because uri() simply appends the local name: kLv2 with "integer"
// gives the full lv2:integer URI.
constexpr char kLv2[] = "http://lv2plug.in/ns/lv2core#";
constexpr char kRdfs[] = "http://www.w3.org/2000/01/rdf-schema#";
constexpr char kDoap[] = "http://usefulinc.com/ns/doap#";
constexpr char kPortProps[] = "http://lv2plug.in/ns/ext/port-props#";

// After a strike, the mesh rings down for tension magnitudes up to about
// 0.435 and grows without bound, to infinity and then NaN, from about 0.44.
// The declared tension range must stop below this.
constexpr float kUnstableTension = 0.44f;

constexpr double kSampleRate = 48000.0;

using owned::Instance;
using owned::Node;
using owned::Nodes;
using owned::World;

// Accepts null so that a failure message can print a node that lilv did not find; the result is a
// copy and outlives the node.
std::string text(const LilvNode* node) { return node ? lilv_node_as_string(node) : "(none)"; }

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the build-tree bundle, rather than everything on LV2_PATH
        // (see world_of), and the LV2 core bundle beside it, as a host's
        // full discovery would load it, so that plugin classes resolve.
        world_ = owned::world_of({kCoreBundleDir, kBundleDir});
        // A fatal failure in SetUp makes googletest skip the test body, which is why the tests use
        // world_ and plugin_ without checking them again.
        ASSERT_NE(world_, nullptr);

        const LilvPlugins* plugins = lilv_world_get_all_plugins(world_.get());
        // The core bundle holds vocabulary and no plugins, so the count reflects kBundleDir alone.
        ASSERT_EQ(lilv_plugins_size(plugins), 1u) << kBundleDir << " should describe exactly one plugin";
        Node uri(lilv_new_uri(world_.get(), WAVEGUIDE_MESH_URI));
        plugin_ = lilv_plugins_get_by_uri(plugins, uri.get());
        ASSERT_NE(plugin_, nullptr) << "no plugin " << WAVEGUIDE_MESH_URI << " in " << kBundleDir;
    }

    // Builds a full URI in the current world and hands ownership to the caller; the temporary
    // string lasts until lilv has made its node.
    Node uri(const char* prefix, const char* local) const {
        return Node(lilv_new_uri(world_.get(), (std::string(prefix) + local).c_str()));
    }

    // Returns null for an unknown symbol. The port belongs to the plugin, so it stays valid after
    // the search node is freed and must not be freed by the caller.
    const LilvPort* port_by_symbol(const char* symbol) const {
        Node s(lilv_new_string(world_.get(), symbol));
        return lilv_plugin_get_port_by_symbol(plugin_, s.get());
    }

    // What a host does with the plugin: instantiates it, connects a buffer
    // to every port by symbol, activates it, then strikes once at sample 0
    // with level 1.0 and plays `samples` samples in one block. Returns the
    // output, or nothing after reporting a failure.
    std::vector<float> play(float tension, float row, float column, std::size_t samples) {
        // An LV2 feature array ends with a null pointer, so this one offers the plugin no features
        // at all.
        static const LV2_Feature* const kNoFeatures[] = {nullptr};
        Instance instance(lilv_plugin_instantiate(plugin_, kSampleRate, kNoFeatures));
        if (!instance) {
            // ASSERT macros need a function returning void, so failures here are recorded with
            // ADD_FAILURE and an empty vector tells the caller there is nothing to examine.
            ADD_FAILURE() << "lilv cannot instantiate " << WAVEGUIDE_MESH_URI;
            return {};
        }
        std::vector<float> trigger(samples, 0.0f), level(samples, 1.0f), output(samples, 0.0f);
        // Requires at least one sample: at() throws on an empty buffer rather than writing outside
        // it.
        trigger.at(0) = 1.0f;
        // Audio ports get a buffer of `samples` floats, control ports the address of a single
        // float. Those addresses are of the by-value parameters, which live until play returns, so
        // they stay valid through the run.
        struct Binding {
            const char* symbol;
            void* data;
        } const bindings[] = {
            {"trigger", trigger.data()},    {"output", output.data()}, {"tension", &tension},
            {"excite_level", level.data()}, {"excite_row", &row},      {"excite_column", &column},
        };
        for (const Binding& b : bindings) {
            const LilvPort* port = port_by_symbol(b.symbol);
            if (!port) {
                ADD_FAILURE() << "no port with symbol " << b.symbol;
                return {};
            }
            // The index comes from the description, not from the PortIndex constants, so a symbol
            // declared at the wrong index would send a buffer to the wrong port and show in the
            // sound.
            lilv_instance_connect_port(instance.get(), lilv_port_get_index(plugin_, port), b.data);
        }
        // LV2 requires activation before run and deactivation before the instance is cleaned up;
        // every port is connected by now, since run reads and writes through those pointers.
        lilv_instance_activate(instance.get());
        lilv_instance_run(instance.get(), static_cast<std::uint32_t>(samples));
        lilv_instance_deactivate(instance.get());
        return output;
    }

    World world_;
    // Borrowed from world_, so it is valid only as long as that world and is never freed here.
    const LilvPlugin* plugin_ = nullptr;
};

TEST_F(Host, DescribesAHardRealTimeGeneratorNeedingNoFeatures) {
    EXPECT_TRUE(lilv_plugin_verify(plugin_))
        << "lilv finds the description invalid (missing name, binary or port data)";

    // lilv lends the class and its URI, so neither is wrapped in an owner, unlike the name and
    // author below, which the caller must free.
    const LilvNode* class_uri = lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin_));
    EXPECT_STREQ(lilv_node_as_uri(class_uri), (std::string(kLv2) + "GeneratorPlugin").c_str())
        << "hosts file the plugin under its class; a struck sound source is a generator";

    Node name(lilv_plugin_get_name(plugin_));
    ASSERT_NE(name, nullptr) << "no doap:name: hosts have nothing to list the plugin by";
    EXPECT_STRNE(lilv_node_as_string(name.get()), "") << "empty doap:name";

    Node author(lilv_plugin_get_author_name(plugin_));
    // The null test comes first, so the first character is read only when a node exists; an empty
    // name fails as a missing one does.
    EXPECT_TRUE(author && *lilv_node_as_string(author.get()) != '\0')
        << "no doap:maintainer with a foaf:name, on the plugin or its lv2:project: hosts show the "
           "creator as unknown";

    Node license_predicate = uri(kDoap, "license");
    Nodes licenses(lilv_plugin_get_value(plugin_, license_predicate.get()));
    EXPECT_TRUE(licenses && lilv_nodes_size(licenses.get()) > 0) << "no doap:license";

    Nodes required(lilv_plugin_get_required_features(plugin_));
    // A null collection and an empty one both mean that nothing is required.
    EXPECT_TRUE(!required || lilv_nodes_size(required.get()) == 0)
        << "the plugin reads no host feature, yet requires "
        << text(required ? lilv_nodes_get_first(required.get()) : nullptr)
        << "; hosts without it would refuse to load the plugin";

    Node hard_rt = uri(kLv2, "hardRTCapable");
    Nodes optional(lilv_plugin_get_optional_features(plugin_));
    EXPECT_TRUE(optional && lilv_nodes_contains(optional.get(), hard_rt.get()))
        << "run allocates nothing and takes no lock: lv2:hardRTCapable should be an optional feature";
}

struct ExpectedPort {
    PortIndex index;
    const char* symbol;
    bool input;
    const char* port_class;  // in the lv2 namespace
};

constexpr ExpectedPort kPorts[] = {
    {WAVEGUIDE_MESH_TRIGGER, "trigger", true, "AudioPort"},
    {WAVEGUIDE_MESH_OUTPUT, "output", false, "AudioPort"},
    {WAVEGUIDE_MESH_TENSION, "tension", true, "ControlPort"},
    {WAVEGUIDE_MESH_EXCITE_LEVEL, "excite_level", true, "AudioPort"},
    {WAVEGUIDE_MESH_EXCITE_ROW, "excite_row", true, "ControlPort"},
    {WAVEGUIDE_MESH_EXCITE_COLUMN, "excite_column", true, "ControlPort"},
};
// Dividing the table's size by one row's gives the row count, six here. A port added to the
// enumeration without a row stops the build instead of going untested.
static_assert(sizeof kPorts / sizeof kPorts[0] == WAVEGUIDE_MESH_PORT_COUNT, "one expected port per index");

TEST_F(Host, PortsAgreeWithTheCode) {
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin_), std::uint32_t{WAVEGUIDE_MESH_PORT_COUNT});

    Node input = uri(kLv2, "InputPort");
    Node output = uri(kLv2, "OutputPort");
    Node comment_predicate = uri(kRdfs, "comment");

    for (const ExpectedPort& expected : kPorts) {
        SCOPED_TRACE(std::string("port ") + std::to_string(expected.index) + " (" + expected.symbol + ")");
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, expected.index);
        // Ends the whole test, because the checks below pass this pointer to lilv.
        ASSERT_NE(port, nullptr) << "no port with this index";

        EXPECT_EQ(text(lilv_port_get_symbol(plugin_, port)), expected.symbol)
            << "the code connects this index; hosts and saved sessions use the symbol";
        EXPECT_TRUE(lilv_port_is_a(plugin_, port, expected.input ? input.get() : output.get()))
            << "wrong direction: should be an " << (expected.input ? "input" : "output");
        // A port can carry several RDF types, so having the right direction does not rule out the
        // opposite one as well.
        EXPECT_FALSE(lilv_port_is_a(plugin_, port, expected.input ? output.get() : input.get()))
            << "declared both input and output";
        Node port_class = uri(kLv2, expected.port_class);
        EXPECT_TRUE(lilv_port_is_a(plugin_, port, port_class.get())) << "should be an lv2:" << expected.port_class;

        Node name(lilv_port_get_name(plugin_, port));
        EXPECT_TRUE(name && *lilv_node_as_string(name.get()) != '\0') << "no lv2:name";
        Node comment(lilv_port_get(plugin_, port, comment_predicate.get()));
        EXPECT_TRUE(comment && *lilv_node_as_string(comment.get()) != '\0')
            << "no rdfs:comment to tell the user what the port does";
    }
}

TEST_F(Host, ControlRangesStayWhereTheMeshWorks) {
    Node integer = uri(kLv2, "integer");
    Node logarithmic = uri(kPortProps, "logarithmic");

    struct ExpectedRange {
        PortIndex index;
        bool integer;  // a junction coordinate: whole numbers covering the grid
    };
    constexpr ExpectedRange kControls[] = {
        {WAVEGUIDE_MESH_TENSION, false},
        {WAVEGUIDE_MESH_EXCITE_ROW, true},
        {WAVEGUIDE_MESH_EXCITE_COLUMN, true},
    };

    for (const ExpectedRange& expected : kControls) {
        SCOPED_TRACE(std::string("port ") + std::to_string(expected.index));
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, expected.index);
        ASSERT_NE(port, nullptr);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin_, port, &def, &min, &max);
        // lilv allocates the three nodes for the caller and leaves null where a value is absent.
        // Taking ownership before the assertion frees them even when it returns early; the raw
        // pointers are still good for reading.
        const Node owned_def(def), owned_min(min), owned_max(max);
        ASSERT_TRUE(def && min && max) << "lv2:default " << text(def) << ", lv2:minimum " << text(min)
                                       << ", lv2:maximum " << text(max) << ": all three are needed";
        const float d = lilv_node_as_float(def);
        const float lo = lilv_node_as_float(min);
        const float hi = lilv_node_as_float(max);
        // Both bounds are inclusive, so a default equal to the minimum or maximum passes.
        EXPECT_TRUE(lo <= d && d <= hi) << "default " << d << " outside the range " << lo << " to " << hi;

        if (expected.integer) {
            EXPECT_TRUE(lilv_port_has_property(plugin_, port, integer.get()))
                << "a junction coordinate should be an lv2:integer port";
            EXPECT_EQ(lo, 0.0f) << "the range should start at the first junction";
            // Junctions count from 0, so eight of them end at 7. Exact comparison works because
            // small whole numbers are exact in a float.
            EXPECT_EQ(hi, 7.0f) << "the range should end at the last junction of the 8 by 8 grid";
            // Truncation leaves a whole number unchanged, while 3.5 would become 3 and fail.
            EXPECT_EQ(d, std::trunc(d)) << "default " << d << " of an integer port is not whole";
        } else {
            // Strictly below: a maximum of 0.435 passes and 0.44 itself fails.
            EXPECT_LT(hi, kUnstableTension)
                << "maximum tension " << hi << " lets the user make the mesh grow without bound";
            EXPECT_TRUE(lilv_port_has_property(plugin_, port, logarithmic.get()))
                << "pitch grows about as the tension, over a range of 86 to 1: a logarithmic slider "
                   "(pprops:logarithmic) gives each octave the same travel";
        }
    }
}

TEST_F(Host, PlaysTheReferenceVectorsBitForBit) {
    // Each vector gets a fresh instance through play, so no ringing carries over from one to the
    // next.
    for (const ReferenceVector& v : kReferenceVectors) {
        SCOPED_TRACE(v.name);
        const std::vector<float> expected(std::begin(v.samples), std::end(v.samples));
        EXPECT_TRUE(same_samples(
            expected, play(v.tension, static_cast<float>(v.row), static_cast<float>(v.column), kReferenceLength)));
    }
}

// What a user hears after one strike at settings the description offers: the
// ring must be finite, audible and fading rather than growing.
TEST_F(Host, RingsDownAtTheDeclaredSettings) {
    // lilv fills one float per port in each array, indexed by port, so they must have room for
    // every port and not just the three controls.
    std::vector<float> min(WAVEGUIDE_MESH_PORT_COUNT), max(WAVEGUIDE_MESH_PORT_COUNT), def(WAVEGUIDE_MESH_PORT_COUNT);
    lilv_plugin_get_port_ranges_float(plugin_, min.data(), max.data(), def.data());
    for (PortIndex control : {WAVEGUIDE_MESH_TENSION, WAVEGUIDE_MESH_EXCITE_ROW, WAVEGUIDE_MESH_EXCITE_COLUMN}) {
        // lilv writes NaN for a value the description leaves out; caught here, it never reaches
        // the plugin as a setting.
        ASSERT_FALSE(std::isnan(def[control]) || std::isnan(min[control]) || std::isnan(max[control]))
            << "port " << control << " lacks a declared default, minimum or maximum";
    }

    struct Case {
        const char* what;
        float tension;
        bool rings_down;
    };
    const Case cases[] = {
        {"every control at its default", def[WAVEGUIDE_MESH_TENSION], true},
        {"tension at its declared minimum", min[WAVEGUIDE_MESH_TENSION], true},
        {"tension at its declared maximum", max[WAVEGUIDE_MESH_TENSION], true},
        // Shows that the fading test below tells a growing mesh apart.
        {"tension at the unstable figure", kUnstableTension, false},
    };

    constexpr std::size_t kSamples = 48000;
    // At 48000 samples a second the run lasts one second and each window a tenth of it, 4800
    // samples.
    constexpr std::size_t kWindow = kSamples / 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", tension " + std::to_string(c.tension));
        const std::vector<float> out =
            play(c.tension, def[WAVEGUIDE_MESH_EXCITE_ROW], def[WAVEGUIDE_MESH_EXCITE_COLUMN], kSamples);
        // play returns an empty vector on failure, and the loop below indexes kSamples elements.
        ASSERT_EQ(out.size(), kSamples);

        float first_peak = 0.0f, last_peak = 0.0f;
        for (std::size_t i = 0; i < kSamples; ++i) {
            // The unstable case is expected to overflow, so only the settings that should ring
            // down are held to finite samples.
            if (c.rings_down) {
                ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i << " is " << out[i];
            }
            float& peak = i < kWindow ? first_peak : last_peak;
            // Only samples 0 to 4799 and 43200 to 47999 update a peak. Those between are bound to
            // last_peak by the line above but leave it untouched, having only been checked for
            // finiteness.
            if (i < kWindow || i >= kSamples - kWindow) peak = std::fmax(peak, std::fabs(out[i]));
        }
        if (c.rings_down) {
            // Silence would also fail the next check, as 0 is not less than 0, but the message
            // there would blame growth.
            EXPECT_GT(first_peak, 0.0f) << "a strike makes no sound";
            EXPECT_LT(last_peak, first_peak) << "after one second the ring is louder (" << last_peak
                                             << ") than at first (" << first_peak << "): the mesh is growing";
        } else {
            EXPECT_FALSE(last_peak < first_peak) << "the mesh fades at tension " << c.tension << ", so "
                                                 << kUnstableTension << " is not where it becomes unstable";
        }
    }
}

}  // namespace
