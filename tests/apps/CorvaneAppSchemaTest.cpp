/*
 * Pins the protobuf schema behind corvaneapp.pb.h, so that a changed name, number, type or
 * encoding fails a test. Some tests walk the generated descriptors, turn them into short strings
 * and compare these with literal lists. The others fill messages and compare their serialised
 * bytes, or parse bytes and look at the result. The tests share only the helper functions and the
 * read-only descriptors, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvaneapp.pb.h"

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using testing::ElementsAreArray;

namespace {

// RobotState is only a way in; any message of the schema leads to the same file. Protobuf owns the
// descriptors for the life of the program, so callers don't free them.
FileDescriptor const* File() { return corvaneapp::RobotState::descriptor()->file(); }

// "<message>.<field> <number> <type> <label>[ oneof <name>][ packed]"
std::string Describe(FieldDescriptor const* field)
{
    std::string text = field->full_name() + " " + std::to_string(field->number()) + " ";
    // type_name() would give just "message" or "enum" for these fields, so the referred type's
    // full name is used and a swap of one type for another shows up.
    if (field->message_type() != nullptr) {
        text += field->message_type()->full_name();
    } else if (field->enum_type() != nullptr) {
        text += field->enum_type()->full_name();
    } else {
        text += field->type_name();
    }
    // A field is "optional" only where the schema spells the keyword; plain proto3 fields and
    // members of a oneof are "singular".
    if (field->is_repeated()) {
        text += " repeated";
    } else if (field->has_optional_keyword()) {
        text += " optional";
    } else {
        text += " singular";
    }
    // Protobuf puts a proto3 optional field into a oneof of its own. real_containing_oneof() skips
    // those, so is_visible gets no suffix here while button_state ends in "oneof state".
    if (field->real_containing_oneof() != nullptr) {
        text += " oneof " + field->real_containing_oneof()->name();
    }
    // Proto3 packs repeated numbers by default and can't pack strings or messages: done_functions
    // ends in "repeated packed", request_ui_state in "repeated".
    if (field->is_packed()) {
        text += " packed";
    }
    return text;
}

// Walks depth first, a message's own fields before those of its nested types, so the four Joint
// lines precede the two of Joint.JointPosition. Both outputs are added to and not reset; the
// caller starts them empty and at zero.
void DescribeAll(Descriptor const* message, std::vector<std::string>& fields, int& nested)
{
    for (int i = 0; i < message->field_count(); ++i) {
        fields.push_back(Describe(message->field(i)));
    }
    for (int i = 0; i < message->nested_type_count(); ++i) {
        // Counted separately because a nested message without fields would add no line to the
        // list.
        ++nested;
        DescribeAll(message->nested_type(i), fields, nested);
    }
}

TEST(CorvaneAppSchemaTest, FileHoldsTheMessagesEnumsAndServiceAndNoImport)
{
    FileDescriptor const* file = File();
    EXPECT_EQ(file->name(), "corvaneapp.proto");
    EXPECT_EQ(file->package(), "corvaneapp");
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->dependency_count(), 0);
    // These counts cover the top level only. Nested messages are counted in EveryFieldAsDeclared,
    // and the nested ImageEncoding is checked with the enums.
    EXPECT_EQ(file->message_type_count(), 20);
    EXPECT_EQ(file->enum_type_count(), 6);
    EXPECT_EQ(file->service_count(), 1);

    std::vector<std::string> names;
    for (int i = 0; i < file->message_type_count(); ++i) {
        names.push_back(file->message_type(i)->name());
    }
    EXPECT_THAT(names,
                ElementsAreArray({"RobotStateRequest",
                                  "ProgramVariablesRequest",
                                  "SetProgramVariablesRequest",
                                  "SetProgramVariablesResponse",
                                  "GetTCPRequest",
                                  "Vector3",
                                  "Matrix44",
                                  "DIn",
                                  "DOut",
                                  "Joint",
                                  "RobotState",
                                  "DropdownState",
                                  "TextfieldState",
                                  "NumberfieldState",
                                  "ImageState",
                                  "AppUIElement",
                                  "AppFunction",
                                  "Event",
                                  "ProgramVariable",
                                  "AppAction"}));
}

// Every field with its number (gaps included), type, label, oneof and
// packing, in declaration order.
TEST(CorvaneAppSchemaTest, EveryFieldAsDeclared)
{
    std::vector<std::string> fields;
    int nested = 0;
    for (int i = 0; i < File()->message_type_count(); ++i) {
        DescribeAll(File()->message_type(i), fields, nested);
    }
    // One in Joint, two in ImageState, one each in AppUIElement, AppFunction and Event, and three
    // under ProgramVariable, two of them a level deeper: 1 + 2 + 3 + 3 = 9.
    EXPECT_EQ(nested, 9);
    // Order counts too, and it is that of declaration, not of number: Event has ui_updates 10
    // before disconnect_request 3. SetProgramVariablesResponse has no fields and so no entry.
    EXPECT_THAT(
        fields,
        ElementsAreArray({
            "corvaneapp.RobotStateRequest.app_name 1 string singular",
            "corvaneapp.ProgramVariablesRequest.app_name 1 string singular",
            "corvaneapp.ProgramVariablesRequest.variable_names 2 string repeated",
            "corvaneapp.SetProgramVariablesRequest.app_name 1 string singular",
            "corvaneapp.SetProgramVariablesRequest.variables 2 corvaneapp.ProgramVariable repeated",
            "corvaneapp.GetTCPRequest.app_name 1 string singular",
            "corvaneapp.Vector3.x 1 double singular",
            "corvaneapp.Vector3.y 2 double singular",
            "corvaneapp.Vector3.z 3 double singular",
            "corvaneapp.Matrix44.data 1 double repeated packed",
            "corvaneapp.DIn.id 1 uint32 singular",
            "corvaneapp.DIn.name 2 string singular",
            "corvaneapp.DIn.state 3 corvaneapp.DIOState singular",
            "corvaneapp.DIn.function 10 corvaneapp.DInSpecialFunction singular",
            "corvaneapp.DOut.id 1 uint32 singular",
            "corvaneapp.DOut.name 2 string singular",
            "corvaneapp.DOut.state 3 corvaneapp.DIOState singular",
            "corvaneapp.DOut.target_state 4 corvaneapp.DIOState singular",
            "corvaneapp.DOut.function 10 corvaneapp.DOutSpecialFunction singular",
            "corvaneapp.Joint.id 1 uint32 singular",
            "corvaneapp.Joint.name 2 string singular",
            "corvaneapp.Joint.position 3 corvaneapp.Joint.JointPosition singular",
            "corvaneapp.Joint.state 5 corvaneapp.HardwareState singular",
            "corvaneapp.Joint.JointPosition.position 1 double singular",
            "corvaneapp.Joint.JointPosition.target_position 2 double singular",
            "corvaneapp.RobotState.tcp 3 corvaneapp.Matrix44 singular",
            "corvaneapp.RobotState.joints 4 corvaneapp.Joint repeated",
            "corvaneapp.RobotState.DIns 5 corvaneapp.DIn repeated",
            "corvaneapp.RobotState.DOuts 6 corvaneapp.DOut repeated",
            "corvaneapp.DropdownState.options 1 string repeated",
            "corvaneapp.DropdownState.selected_option 2 string singular",
            "corvaneapp.TextfieldState.current_text 1 string singular",
            "corvaneapp.NumberfieldState.current_number 1 double singular",
            "corvaneapp.ImageState.image_data 1 corvaneapp.ImageState.ImageData optional",
            "corvaneapp.ImageState.clicked_at 2 corvaneapp.ImageState.ClickedAt optional",
            "corvaneapp.ImageState.ImageData.encoding 1 corvaneapp.ImageState.ImageData.ImageEncoding singular",
            "corvaneapp.ImageState.ImageData.data 2 bytes singular",
            "corvaneapp.ImageState.ImageData.width 3 uint32 singular",
            "corvaneapp.ImageState.ImageData.height 4 uint32 singular",
            "corvaneapp.ImageState.ClickedAt.is_clicked 1 corvaneapp.ButtonState singular",
            "corvaneapp.ImageState.ClickedAt.x 2 double singular",
            "corvaneapp.ImageState.ClickedAt.y 3 double singular",
            "corvaneapp.AppUIElement.element_name 1 string singular",
            "corvaneapp.AppUIElement.state 3 corvaneapp.AppUIElement.AppUIState singular",
            "corvaneapp.AppUIElement.is_visible 4 bool optional",
            "corvaneapp.AppUIElement.AppUIState.button_state 1 corvaneapp.ButtonState singular oneof state",
            "corvaneapp.AppUIElement.AppUIState.checkbox_state 2 corvaneapp.CheckboxState singular oneof state",
            "corvaneapp.AppUIElement.AppUIState.dropdown_state 3 corvaneapp.DropdownState singular oneof state",
            "corvaneapp.AppUIElement.AppUIState.textfield_state 4 corvaneapp.TextfieldState singular oneof state",
            "corvaneapp.AppUIElement.AppUIState.numberfield_state 5 corvaneapp.NumberfieldState singular oneof state",
            "corvaneapp.AppUIElement.AppUIState.image_state 6 corvaneapp.ImageState singular oneof state",
            "corvaneapp.AppFunction.name 1 string singular",
            "corvaneapp.AppFunction.call_id 2 int64 singular",
            "corvaneapp.AppFunction.parameters 3 corvaneapp.AppFunction.Parameter repeated",
            "corvaneapp.AppFunction.label 9 string singular",
            "corvaneapp.AppFunction.ui_hint 10 string singular",
            "corvaneapp.AppFunction.Parameter.name 1 string singular",
            "corvaneapp.AppFunction.Parameter.bool_value 2 bool singular oneof value",
            "corvaneapp.AppFunction.Parameter.int64_value 3 int64 singular oneof value",
            "corvaneapp.AppFunction.Parameter.double_value 4 double singular oneof value",
            "corvaneapp.AppFunction.Parameter.string_value 5 string singular oneof value",
            "corvaneapp.AppFunction.Parameter.vector3_value 6 corvaneapp.Vector3 singular oneof value",
            "corvaneapp.AppFunction.Parameter.cartesian_value 7 corvaneapp.Matrix44 singular oneof value",
            "corvaneapp.Event.function 2 corvaneapp.AppFunction singular",
            "corvaneapp.Event.ui_updates 10 corvaneapp.AppUIElement repeated",
            "corvaneapp.Event.disconnect_request 3 corvaneapp.Event.DisconnectRequest optional",
            "corvaneapp.Event.DisconnectRequest.reason 1 string singular",
            "corvaneapp.ProgramVariable.name 1 string singular",
            "corvaneapp.ProgramVariable.number 2 double singular oneof value",
            "corvaneapp.ProgramVariable.position 3 corvaneapp.ProgramVariable.ProgramVariablePosition singular oneof "
            "value",
            "corvaneapp.ProgramVariable.ProgramVariablePosition.robot_joints 1 "
            "corvaneapp.ProgramVariable.ProgramVariablePosition.Joints singular oneof value",
            "corvaneapp.ProgramVariable.ProgramVariablePosition.cartesian 2 corvaneapp.Matrix44 singular oneof value",
            "corvaneapp.ProgramVariable.ProgramVariablePosition.both 3 "
            "corvaneapp.ProgramVariable.ProgramVariablePosition.CartAndJoints singular oneof value",
            "corvaneapp.ProgramVariable.ProgramVariablePosition.external_joints 4 double repeated packed",
            "corvaneapp.ProgramVariable.ProgramVariablePosition.Joints.joints 1 double repeated packed",
            "corvaneapp.ProgramVariable.ProgramVariablePosition.CartAndJoints.robot_joints 1 "
            "corvaneapp.ProgramVariable.ProgramVariablePosition.Joints singular",
            "corvaneapp.ProgramVariable.ProgramVariablePosition.CartAndJoints.cartesian 2 corvaneapp.Matrix44 singular",
            "corvaneapp.AppAction.app_name 1 string singular",
            "corvaneapp.AppAction.set_variables 2 corvaneapp.ProgramVariable repeated",
            "corvaneapp.AppAction.done_functions 5 int64 repeated packed",
            "corvaneapp.AppAction.ui_changes 10 corvaneapp.AppUIElement repeated",
            "corvaneapp.AppAction.request_ui_state 11 string repeated",
        }));
}

// The four optional fields form synthetic oneofs named after them.
TEST(CorvaneAppSchemaTest, OptionalFieldsHaveSyntheticOneofs)
{
    struct Case {
        Descriptor const* message;
        char const* field;
    };
    for (Case const& c : {Case{corvaneapp::ImageState::descriptor(), "image_data"},
                          Case{corvaneapp::ImageState::descriptor(), "clicked_at"},
                          Case{corvaneapp::AppUIElement::descriptor(), "is_visible"},
                          Case{corvaneapp::Event::descriptor(), "disconnect_request"}}) {
        FieldDescriptor const* field = c.message->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        // Unlike real_containing_oneof() in Describe(), containing_oneof() also returns the
        // synthetic oneof, such as "_image_data" for image_data.
        ASSERT_NE(field->containing_oneof(), nullptr) << c.field;
        EXPECT_EQ(field->containing_oneof()->name(), std::string("_") + c.field);
        // Message fields have presence with or without the keyword; for the bool is_visible it is
        // the keyword that tells an explicit false from unset.
        EXPECT_TRUE(field->has_presence());
    }
}

std::vector<std::string> ValuesOf(EnumDescriptor const* type)
{
    std::vector<std::string> values;
    for (int i = 0; i < type->value_count(); ++i) {
        values.push_back(type->value(i)->name() + "=" + std::to_string(type->value(i)->number()));
    }
    return values;
}

TEST(CorvaneAppSchemaTest, EnumsWithTheirValuesAndOnlyHardwareStateAliases)
{
    FileDescriptor const* file = File();
    std::vector<std::vector<std::string>> enums;
    for (int i = 0; i < file->enum_type_count(); ++i) {
        EnumDescriptor const* type = file->enum_type(i);
        // protoc rejects two names for one number unless allow_alias is set. HardwareState needs
        // it for ENABLED and OK, both 1; elsewhere its absence keeps a duplicate from compiling.
        EXPECT_EQ(type->options().allow_alias(), type->name() == "HardwareState") << type->name();
        enums.push_back(ValuesOf(type));
        enums.back().insert(enums.back().begin(), type->name());
    }
    using V = std::vector<std::string>;
    EXPECT_THAT(enums,
                ElementsAreArray({
                    V{"DIOState", "LOW=0", "HIGH=1"},
                    V{"DInSpecialFunction", "NORMAL_DIN=0", "PLC_ENABLE=1"},
                    V{"DOutSpecialFunction", "NORMAL_DOUT=0", "PLC_ENABLED=1"},
                    V{"HardwareState", "ERROR_DEAD=0", "ENABLED=1", "OK=1", "ERROR_MOTOR_NOT_ENABLED=2",
                      "ERROR_COMMUNICATION=4", "ERROR_OVERCURRENT=8", "ERROR_POSITION_LAG=16", "ERROR_ESTOP=32",
                      "ERROR_DRIVER=64", "ERROR_ENCODER=128", "ERROR_OVERTEMP=256"},
                    V{"ButtonState", "NOT_CLICKED=0", "CLICKED=1"},
                    V{"CheckboxState", "UNCHECKED=0", "CHECKED=1"},
                }));
    // ImageEncoding is nested in a message, so the loop over the file's enums doesn't reach it.
    EXPECT_THAT(ValuesOf(corvaneapp::ImageState_ImageData_ImageEncoding_descriptor()), ElementsAreArray({"JPEG=0"}));
}

TEST(CorvaneAppSchemaTest, ServiceMethodsAsSpelled)
{
    auto const* service = File()->FindServiceByName("CorvaneApp");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->full_name(), "corvaneapp.CorvaneApp");
    std::vector<std::string> methods;
    for (int i = 0; i < service->method_count(); ++i) {
        auto const* method = service->method(i);
        // The "stream " prefix makes a change between unary and streaming visible: GetRobotState
        // and GetRobotStateStream differ only in their response side.
        methods.push_back(method->name() + "(" + (method->client_streaming() ? "stream " : "") +
                          method->input_type()->name() + ") " + (method->server_streaming() ? "stream " : "") +
                          method->output_type()->name());
        // An option that is set takes up bytes when serialised, so a size of zero shows that there
        // is none, whatever its name.
        EXPECT_EQ(method->options().ByteSizeLong(), 0U) << method->name();
    }
    EXPECT_THAT(methods,
                ElementsAreArray({"RecieveActions(stream AppAction) stream Event", "GetTCP(GetTCPRequest) Matrix44",
                                  "GetRobotStateStream(RobotStateRequest) stream RobotState",
                                  "GetRobotState(RobotStateRequest) RobotState",
                                  "GetProgramVariables(ProgramVariablesRequest) stream ProgramVariable",
                                  "SetProgramVariables(SetProgramVariablesRequest) SetProgramVariablesResponse"}));
    EXPECT_EQ(service->options().ByteSizeLong(), 0U);
    EXPECT_EQ(File()->options().ByteSizeLong(), 0U);
}

// Proto3 has no required fields that could make this fail, so an empty result means there was
// nothing to write.
std::string Bytes(google::protobuf::MessageLite const& message) { return message.SerializeAsString(); }

std::string Hex(std::string const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    // The byte must be unsigned: where char is signed, 0x80 would be negative and byte >> 4 would
    // index before the table. Here it gives 8 and 0, so "80".
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// What the generated code puts on the wire for the cases apps depend on.
TEST(CorvaneAppSchemaTest, WireFormat)
{
    EXPECT_EQ(Bytes(corvaneapp::Event()), "");
    EXPECT_EQ(Bytes(corvaneapp::SetProgramVariablesResponse()), "");

    corvaneapp::Vector3 zero;
    // Vector3.x has no presence, so setting it to its default 0.0 equals leaving it unset.
    zero.set_x(0.0);
    EXPECT_EQ(Bytes(zero), "");
    corvaneapp::Vector3 negativeZero;
    // -0.0 compares equal to 0.0 but has its sign bit set, so it is not dropped as the default.
    // Tag 09 (field 1, 64-bit) precedes eight little-endian bytes with the sign in the last.
    negativeZero.set_x(-0.0);
    EXPECT_EQ(Hex(Bytes(negativeZero)), "090000000000000080");

    corvaneapp::DIn input;
    input.set_function(corvaneapp::PLC_ENABLE);
    // A tag is the field number times 8 plus the wire type: 10 * 8 + 0 = 0x50, followed by the
    // value 1.
    EXPECT_EQ(Hex(Bytes(input)), "5001");

    corvaneapp::Joint joint;
    joint.set_state(corvaneapp::OK);
    // Field 5 as a varint has the tag 0x28. ENABLED would give the same bytes, as it is also 1.
    EXPECT_EQ(Hex(Bytes(joint)), "2801");
    // ERROR_DEAD is 0, the default, so the field vanishes and a receiver can't tell it from a
    // state never set.
    joint.set_state(corvaneapp::ERROR_DEAD);
    EXPECT_EQ(Bytes(joint), "");

    corvaneapp::Matrix44 pose;
    pose.add_data(1.0);
    pose.add_data(2.0);
    // Packed: one tag, the length 0x10 for two 8-byte doubles, then the values low byte first, 1.0
    // ending in f03f and 2.0 in 0040.
    EXPECT_EQ(Hex(Bytes(pose)), "0a10000000000000f03f0000000000000040");

    // Set in another order than the field numbers; written 2, 3, 10.
    corvaneapp::Event event;
    event.add_ui_updates()->set_element_name("a");
    event.mutable_disconnect_request()->set_reason("r");
    event.mutable_function()->set_name("f");
    // The tags are 2 * 8 + 2 = 0x12, 3 * 8 + 2 = 0x1a and 10 * 8 + 2 = 0x52, each before a
    // submessage of length 3. Inside the first, 0a0166 is field 1, length 1, "f".
    EXPECT_EQ(Hex(Bytes(event)),
              "1203"
              "0a0166"
              "1a03"
              "0a0172"
              "5203"
              "0a0161");
}

TEST(CorvaneAppSchemaTest, PresenceOneofsAndOpenEnumsSurviveARoundTrip)
{
    corvaneapp::AppUIElement hidden;
    // As is_visible is optional, false is written and not dropped as a default, so hiding an
    // element differs from leaving its visibility out.
    hidden.set_is_visible(false);
    corvaneapp::AppUIElement back;
    ASSERT_TRUE(back.ParseFromString(Bytes(hidden)));
    EXPECT_TRUE(back.has_is_visible());
    EXPECT_FALSE(back.is_visible());
    // ParseFromString() clears its target first, so the value read above doesn't linger in the
    // reused message. Empty input is valid and sets nothing.
    ASSERT_TRUE(back.ParseFromString(Bytes(corvaneapp::AppUIElement())));
    EXPECT_FALSE(back.has_is_visible());

    corvaneapp::ImageState click;
    click.mutable_clicked_at()->set_x(3.0);
    corvaneapp::ImageState clickBack;
    ASSERT_TRUE(clickBack.ParseFromString(Bytes(click)));
    EXPECT_TRUE(clickBack.has_clicked_at());
    EXPECT_FALSE(clickBack.has_image_data());

    corvaneapp::Joint joint;
    // No value is named 36; it is ERROR_COMMUNICATION (4) plus ERROR_ESTOP (32). Proto3 enums are
    // open, so the parser keeps the number, and code that switches over the names must expect
    // others.
    joint.set_state(static_cast<corvaneapp::HardwareState>(36));
    corvaneapp::Joint jointBack;
    ASSERT_TRUE(jointBack.ParseFromString(Bytes(joint)));
    EXPECT_EQ(jointBack.state(), 36);

    corvaneapp::AppFunction_Parameter parameter;
    parameter.mutable_cartesian_value()->add_data(1.0);
    // Setting one member of a oneof clears the one set before, so the matrix is gone.
    parameter.set_bool_value(true);
    EXPECT_EQ(parameter.value_case(), corvaneapp::AppFunction_Parameter::kBoolValue);
    EXPECT_FALSE(parameter.has_cartesian_value());

    corvaneapp::ProgramVariable_ProgramVariablePosition position;
    // external_joints lies outside the oneof, so it can accompany the chosen alternative: the
    // matrix and the three joint values both come back.
    position.mutable_cartesian()->add_data(5.0);
    for (double value : {1.0, 2.0, 3.0}) {
        position.add_external_joints(value);
    }
    corvaneapp::ProgramVariable_ProgramVariablePosition positionBack;
    ASSERT_TRUE(positionBack.ParseFromString(Bytes(position)));
    EXPECT_EQ(positionBack.value_case(), corvaneapp::ProgramVariable_ProgramVariablePosition::kCartesian);
    EXPECT_THAT(positionBack.external_joints(), ElementsAreArray({1.0, 2.0, 3.0}));
}

// Unpacked repeated scalars and unknown fields are accepted; unknown fields
// travel on.
TEST(CorvaneAppSchemaTest, ParserKeepsUnknownFieldsAndTakesUnpackedScalars)
{
    // done_functions 7 and 9 unpacked (tag 0x28), then field 99 varint 5.
    std::string const bytes = std::string("\x28\x07\x28\x09\x98\x06\x05", 7);
    corvaneapp::AppAction action;
    ASSERT_TRUE(action.ParseFromString(bytes));
    EXPECT_THAT(action.done_functions(), ElementsAreArray({7, 9}));
    // The entries come out packed: tag 5 * 8 + 2 = 0x2a, length 2, then 7 and 9. Unknown field 99
    // follows; its tag 99 * 8 = 792 = 6 * 128 + 24 takes two bytes, 24 with the continuation bit
    // (0x98) and 6.
    EXPECT_EQ(Hex(Bytes(action)),
              "2a020709"
              "980605");
}

// A message that does not parse leaves nothing half-filled to act on.
TEST(CorvaneAppSchemaTest, MalformedMessagesFailToParse)
{
    corvaneapp::AppAction action;
    action.set_app_name("ok");
    action.add_request_ui_state("x");
    // Seven bytes: 0a 02 "ok" for app_name, then 5a 01 "x" for request_ui_state. Two of the cases
    // are cut from them.
    std::string const good = Bytes(action);

    struct Case {
        char const* what;
        std::string bytes;
    };
    std::string invalidUtf8 = good;
    // Index 2 skips the tag and the length. 0xff can't occur in UTF-8, and proto3 string fields
    // are checked while parsing.
    invalidUtf8[2] = '\xff'; // inside app_name
    // Truncation leaves the last string short of its length. 0x0a 0x7f announces 127 bytes and
    // brings none. 0x0f is field 1 with wire type 7, which the format doesn't define. The explicit
    // length 2 keeps the zero byte in that string.
    for (Case const& c :
         {Case{"truncated", good.substr(0, good.size() - 1)}, Case{"invalid UTF-8 in a string", invalidUtf8},
          Case{"length beyond the end", std::string("\x0a\x7f", 2)}, Case{"wire type 7", std::string("\x0f\x00", 2)}}) {
        SCOPED_TRACE(c.what);
        corvaneapp::AppAction parsed;
        EXPECT_FALSE(parsed.ParseFromString(c.bytes));
    }
}

} // namespace
