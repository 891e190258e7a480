"""Tiny stand-in models for the AI engine tests, written into the folder given as the argument.

u2netp.onnx      the channel mean of a [1, 3, s, s] picture: [1, 1, s, s] (free sides)
half.onnx        the same, as float16
flat.onnx        the same flattened to one dimension
constant.onnx    ignores its input: [1, 1, 4, 4] of 0.5
noinput.onnx     no input at all
slow.onnx        a long chain of 512 x 512 matrix products that depends on the input
x4.onnx, x2.onnx nearest-neighbour enlargers by 4 and by 2 (free sides)
halfside.onnx    the channel mean at half the sides (2 x 2 averages): a mask smaller than the input
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out = sys.argv[1]
F = TensorProto.FLOAT


def save(name, nodes, inputs, outputs, inits=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializer=list(inits))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, f"{out}/{name}.onnx")


picture = helper.make_tensor_value_info("input", F, [1, 3, "h", "w"])
mean = helper.make_node("ReduceMean", ["input"], ["mean"], axes=[1], keepdims=1)
save("u2netp", [mean], [picture], [helper.make_tensor_value_info("mean", F, [1, 1, "h", "w"])])
save("half", [mean, helper.make_node("Cast", ["mean"], ["out"], to=TensorProto.FLOAT16)], [picture],
     [helper.make_tensor_value_info("out", TensorProto.FLOAT16, [1, 1, "h", "w"])])
flat_shape = numpy_helper.from_array(np.array([-1], dtype=np.int64), "flat_shape")
save("flat", [mean, helper.make_node("Reshape", ["mean", "flat_shape"], ["out"])], [picture],
     [helper.make_tensor_value_info("out", F, ["n"])], [flat_shape])
half_value = numpy_helper.from_array(np.full((1, 1, 4, 4), 0.5, dtype=np.float32), "half_value")
save("constant", [helper.make_node("Identity", ["half_value"], ["out"])], [picture],
     [helper.make_tensor_value_info("out", F, [1, 1, 4, 4])], [half_value])
save("noinput", [helper.make_node("Identity", ["half_value"], ["out"])], [],
     [helper.make_tensor_value_info("out", F, [1, 1, 4, 4])], [half_value])

pool = helper.make_node("AveragePool", ["mean"], ["out"], kernel_shape=[2, 2], strides=[2, 2])
save("halfside", [mean, pool], [picture], [helper.make_tensor_value_info("out", F, [1, 1, "h2", "w2"])])

# slow: m = M + sum(input); then m = m @ M, many times; the output is its mean as [1, 1, 1, 1].
matrix = numpy_helper.from_array((np.eye(512, dtype=np.float32) * 0.5 + 0.0001), "matrix")
nodes = [helper.make_node("ReduceSum", ["input"], ["total"], keepdims=0),
         helper.make_node("Add", ["matrix", "total"], ["m0"])]
# Long enough that a cancel 0.3 s in always finds it running: 400 products took 0.3 s of a loaded
# 2-core machine, and the run ended before the cancel came; 4000 take seconds on any machine.
steps = 4000
for i in range(steps):
    nodes.append(helper.make_node("MatMul", [f"m{i}", "matrix"], [f"m{i + 1}"]))
nodes.append(helper.make_node("ReduceMean", [f"m{steps}"], ["out"], keepdims=1))
save("slow", nodes, [picture], [helper.make_tensor_value_info("out", F, [1, 1])], [matrix])

for factor in (4, 2):
    scales = numpy_helper.from_array(np.array([1, 1, factor, factor], dtype=np.float32), "scales")
    resize = helper.make_node("Resize", ["input", "", "scales"], ["out"], mode="nearest",
                              coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    save(f"x{factor}", [resize], [picture], [helper.make_tensor_value_info("out", F, [1, 3, "H", "W"])], [scales])

# The eraser's two models, with their fixed 512 x 512 tensors named "image" and "mask":
# migan.onnx  200 where the mask byte is 0 (fill), else the image byte
# lama.onnx   (image + 0.5 x mask) x 255
U8 = TensorProto.UINT8
fill = numpy_helper.from_array(np.array([200], dtype=np.uint8), "fill")
half = numpy_helper.from_array(np.array([0.5], dtype=np.float32), "half")
full = numpy_helper.from_array(np.array([255.0], dtype=np.float32), "full")
save("migan", [helper.make_node("Cast", ["mask"], ["maskf"], to=F),
               helper.make_node("Less", ["maskf", "half"], ["hole"]),
               helper.make_node("Where", ["hole", "fill", "image"], ["out"])],
     [helper.make_tensor_value_info("image", U8, [1, 3, 512, 512]),
      helper.make_tensor_value_info("mask", U8, [1, 1, 512, 512])],
     [helper.make_tensor_value_info("out", U8, [1, 3, 512, 512])], [fill, half])
save("lama", [helper.make_node("Mul", ["mask", "half"], ["m"]), helper.make_node("Add", ["image", "m"], ["sum"]),
              helper.make_node("Mul", ["sum", "full"], ["out"])],
     [helper.make_tensor_value_info("image", F, [1, 3, 512, 512]),
      helper.make_tensor_value_info("mask", F, [1, 1, 512, 512])],
     [helper.make_tensor_value_info("out", F, [1, 3, 512, 512])], [half, full])
