"""The example app "Measure".

The controller starts it in its app folder with the app API address
("localhost:<port>") as argument. It opens the action stream, names itself,
and then answers the function calls that robot programs make:

- Measure(samples, scale, variable, verbose): "measures" `samples` values,
  stores samples x scale in the number variable named by `variable`, shows
  it in the UI element "result" and reports the call done, so the program
  goes on;
- Report(): reads the variable "measured" back and prints it (the line goes
  to the controller's log), prints joint 1 and the tool centre point from
  the robot state and the TCP call, and sets the number variable
  "reported" to 1.

The stubs corvaneapp_pb2.py and corvaneapp_pb2_grpc.py are generated from
the controller's schema (see docs/apps.md).
"""

import queue
import sys

import grpc

import corvaneapp_pb2 as pb
import corvaneapp_pb2_grpc as rpc

APP_NAME = "Measure"


def parameters(function):
    """The call's parameters as a dict of Python values."""
    values = {}
    for parameter in function.parameters:
        kind = parameter.WhichOneof("value")
        values[parameter.name] = getattr(parameter, kind) if kind else None
    return values


def main():
    channel = grpc.insecure_channel(sys.argv[1], options=[("grpc.enable_http_proxy", 0)])
    stub = rpc.CorvaneAppStub(channel)
    outbox = queue.Queue()

    def actions():
        # The first action names the app; later ones answer calls.
        yield pb.AppAction(app_name=APP_NAME)
        while True:
            action = outbox.get()
            if action is None:
                return
            yield action

    print("Measure app connecting to", sys.argv[1])
    for event in stub.RecieveActions(actions()):
        if event.HasField("disconnect_request"):
            print("Measure app stopped:", event.disconnect_request.reason)
            outbox.put(None)
            break
        if not event.function.name:
            continue
        call = event.function
        done = pb.AppAction(done_functions=[call.call_id])
        if call.name == "Measure":
            args = parameters(call)
            value = args["samples"] * args["scale"]
            if args["verbose"]:
                print("Measure called with", args)
            done.set_variables.add(name=args["variable"], number=value)
            done.ui_changes.add(element_name="result").state.textfield_state.current_text = "%.1f" % value
        elif call.name == "Report":
            read = stub.GetProgramVariables(pb.ProgramVariablesRequest(app_name=APP_NAME,
                                                                       variable_names=["measured"]))
            print("Measure app report: measured =", [v.number for v in read])
            state = stub.GetRobotState(pb.RobotStateRequest(app_name=APP_NAME))
            # Sixteen elements row by row: the translation (mm) at 3, 7, 11.
            tcp = stub.GetTCP(pb.GetTCPRequest(app_name=APP_NAME)).data
            print("Measure app report: joint 1 at %.2f deg, TCP at x %.1f y %.1f z %.1f mm"
                  % (state.joints[0].position.position, tcp[3], tcp[7], tcp[11]))
            stub.SetProgramVariables(pb.SetProgramVariablesRequest(
                app_name=APP_NAME, variables=[pb.ProgramVariable(name="reported", number=1.0)]))
            print("Measure app report: reported set")
        outbox.put(done)


if __name__ == "__main__":
    main()
