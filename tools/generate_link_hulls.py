#!/usr/bin/env python3
"""Generates the convex link hulls of the catalogue robot models.

A link's hull comes from one of two sources:

- the reference hulls in tests/data/catalogue/reference_link_hulls.json: for the models whose
  public description has link meshes, the convex hull of each link's mesh in our link frame,
  simplified outward. Those vertices are used as they are; only the triangles are computed.
- otherwise the link's bounding box in the table below. Its hull is the box itself: the box is
  all we know of such a link, and a hull inside it could miss part of the real link. The ABB
  arms without a reference take a box from joint to joint with the cross-section of the nearest
  sibling that has one (NEXT_JOINTS, SIBLINGS) in place of their stated box.

Every hull is closed and convex, has 2V - 4 triangles wound counter-clockwise seen from outside,
and uses every vertex.

The output is one C++ header per model in robots/models/hulls/, holding flat read-only tables
(float vertex triples, 1-based uint32 index triples) and the model's link list. Models that share
hulls reference the arrays of the model that owns them, so shared hulls are the same data.

Rerun after changing the table below or the reference file (Python 3.11 and numpy only; the
output is deterministic):

    python3 tools/generate_link_hulls.py            # writes robots/models/hulls/*.hpp
    python3 tools/generate_link_hulls.py --check    # fails when the checked-in files differ

A new catalogue model adds its links to MODELS; a link that reuses another model's hull names it
with ("same", other_model_id). A shared link that has a reference of its own that differs from the
owner's gets its own hull.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

import numpy as np

# model id -> list of (link name, parts); a part is (vertex count the maker states, bounds min,
# bounds max) in metres in the link's frame, or ("same", model id) to reuse that model's hull of
# the same link. The bounds make the hull of a link without a reference; the count is kept as the
# maker's record only.
MODELS: dict[str, list[tuple[str, object]]] = {
    "universal_ur5e": [
        ("base", [(72, (-0.075, -0.075, 0.000), (0.075, 0.075, 0.099))]),
        ("shoulder", [(72, (-0.060, -0.060, -0.064), (0.060, 0.074, 0.071))]),
        ("upperarm", [(72, (-0.060, -0.078, -0.060), (0.060, 0.072, 0.484))]),
        ("forearm", [(72, (-0.058, -0.056, -0.058), (0.058, 0.053, 0.430))]),
        ("wrist1", [(72, (-0.039, 0.053, -0.056), (0.039, 0.165, 0.054))]),
        ("wrist2", [(72, (-0.039, -0.057, 0.054), (0.039, 0.053, 0.139))]),
        ("wrist3", [(72, (-0.037, 0.053, -0.038), (0.038, 0.099, 0.044))]),
    ],
    "universal_ur10": [
        ("link_0", [(61, (-0.075, -0.092, 0.000), (0.074, 0.074, 0.038))]),
        ("link_1", [(87, (-0.075, -0.075, -0.089), (0.075, 0.086, 0.088))]),
        ("link_2", [(59, (-0.074, -0.135, -0.074), (0.075, 0.037, 0.671))]),
        ("link_3", [(53, (-0.057, -0.062, -0.057), (0.057, 0.067, 0.618))]),
        ("link_4", [(84, (-0.045, 0.061, -0.056), (0.044, 0.160, 0.062))]),
        ("link_5", [(97, (-0.045, -0.057, 0.062), (0.045, 0.062, 0.161))]),
        ("link_6", [(98, (-0.045, 0.062, -0.044), (0.045, 0.092, 0.046))]),
    ],
    "universal_ur10e": [
        ("base", [(72, (-0.094, -0.095, 0.000), (0.094, 0.094, 0.099))]),
        ("shoulder", [(72, (-0.076, -0.076, -0.082), (0.076, 0.095, 0.093))]),
        ("upperarm", [(72, (-0.076, -0.081, -0.076), (0.076, 0.093, 0.672))]),
        ("forearm", [(72, (-0.058, -0.058, -0.058), (0.058, 0.067, 0.617))]),
        ("wrist1", [(72, (-0.047, 0.067, -0.057), (0.047, 0.182, 0.066))]),
        ("wrist2", [(72, (-0.047, -0.056, 0.067), (0.047, 0.068, 0.166))]),
        ("wrist3", [(71, (-0.044, 0.068, -0.046), (0.044, 0.117, 0.052))]),
    ],
    "universal_ur20": [
        ("base", [(72, (-0.122, -0.124, 0.000), (0.122, 0.121, 0.107))]),
        ("shoulder", [(72, (-0.090, -0.090, -0.129), (0.091, 0.134, 0.097))]),
        ("upperarm", [(72, (-0.090, -0.129, -0.089), (0.090, 0.093, 0.939))]),
        ("forearm", [(72, (-0.076, -0.078, -0.077), (0.076, 0.107, 0.780))]),
        ("wrist1", [(72, (-0.050, 0.081, -0.052), (0.050, 0.209, 0.083))]),
        ("wrist2", [(72, (-0.050, -0.053, 0.083), (0.050, 0.083, 0.209))]),
        ("wrist3", [(72, (-0.050, 0.083, -0.050), (0.050, 0.154, 0.050))]),
    ],
    "yaskawa_gp12": [
        ("base_link", [(72, (-0.285, -0.153, 0.000), (0.153, 0.150, 0.175))]),
        ("link_1_s", [(72, (-0.222, -0.185, -0.297), (0.242, 0.186, 0.114))]),
        ("link_2_l", [(72, (-0.106, -0.197, -0.091), (0.090, -0.039, 0.690))]),
        ("link_3_u", [(72, (-0.075, -0.188, -0.110), (0.265, 0.147, 0.281))]),
        ("link_4_r", [(72, (-0.375, -0.083, -0.078), (0.065, 0.094, 0.078))]),
        ("link_5_b", [(72, (-0.055, -0.064, -0.064), (0.094, 0.064, 0.070))]),
        ("link_6_t", [(72, (0.094, -0.031, -0.031), (0.100, 0.031, 0.031))]),
    ],
    "yaskawa_gp50": [
        ("base_link", [(72, (-0.415, -0.230, 0.000), (0.230, 0.225, 0.312))]),
        ("link_1_s", [(72, (-0.289, -0.308, -0.276), (0.315, 0.252, 0.214))]),
        ("link_2_l", [(72, (-0.169, -0.340, -0.168), (0.169, -0.045, 0.993))]),
        ("link_3_u", [(72, (-0.130, -0.346, -0.164), (0.338, 0.203, 0.401))]),
        ("link_4_r", [(72, (-0.709, -0.117, -0.082), (0.074, 0.074, 0.080))]),
        ("link_5_b", [(72, (-0.091, -0.127, -0.091), (0.163, 0.101, 0.091))]),
        ("link_6_t", [(72, (0.159, -0.056, -0.051), (0.175, 0.056, 0.056))]),
    ],
    "yaskawa_gp180": [
        ("base_link", [(72, (-0.482, -0.259, 0.000), (0.299, 0.323, 0.377))]),
        ("link_1", [(72, (-0.349, -0.301, -0.406), (0.538, 0.360, 0.216))]),
        ("link_2", [(82, (-0.225, -0.292, -0.209), (0.143, 0.039, 1.369))]),
        ("link_3", [(130, (-0.206, -0.275, -0.199), (1.033, 0.344, 0.453))]),
        ("link_4", [(71, (-0.210, -0.114, -0.111), (0.110, 0.095, 0.111))]),
        ("link_5", [(71, (-0.107, -0.140, -0.113), (0.211, 0.112, 0.114))]),
        ("link_6", [(72, (0.199, -0.080, -0.081), (0.225, 0.080, 0.080))]),
    ],
    "yaskawa_gp180_120": [
        ("base_link", ("same", "yaskawa_gp180")),
        ("link_1", ("same", "yaskawa_gp180")),
        ("link_2", [(72, (-0.214, -0.290, -0.176), (0.199, 0.113, 1.321))]),
        ("link_3", [(122, (-0.206, -0.271, -0.187), (1.407, 0.344, 0.453))]),
        ("link_4", ("same", "yaskawa_gp180")),
        ("link_5", ("same", "yaskawa_gp180")),
        ("link_6", ("same", "yaskawa_gp180")),
    ],
    "yaskawa_hc10": [
        ("base_link", [(72, (-0.152, -0.122, 0.000), (0.116, 0.122, 0.161))]),
        ("link_1_s", [(72, (-0.109, -0.158, -0.158), (0.109, 0.103, 0.103))]),
        ("link_2_l", [(72, (-0.096, -0.301, -0.094), (0.096, -0.104, 0.777))]),
        ("link_3_u", [(72, (-0.091, -0.140, -0.111), (0.136, 0.090, 0.086))]),
        ("link_4_r", [(72, (-0.385, -0.070, -0.064), (0.064, 0.064, 0.064))]),
        ("link_5_b", [(72, (-0.154, -0.127, -0.081), (0.067, 0.077, 0.081))]),
        ("link_6_t", [(72, (0.049, -0.069, -0.064), (0.170, 0.066, 0.066))]),
    ],
    "yaskawa_hc20": [
        ("base_link", [(72, (-0.215, -0.158, 0.000), (0.153, 0.158, 0.216))]),
        ("link_1_s", [(72, (-0.158, -0.192, -0.183), (0.160, 0.149, 0.149))]),
        ("link_2_l_002", [(64, (-0.165, -0.375, 0.275), (0.114, -0.165, 0.933)),
                          (64, (-0.158, -0.381, -0.132), (0.128, -0.171, 0.278))]),
        ("link_3_u", [(72, (-0.131, -0.185, -0.123), (0.168, 0.110, 0.123))]),
        ("link_4_r", [(72, (-0.731, -0.217, -0.095), (0.078, 0.094, 0.096))]),
        ("link_5_b", [(72, (-0.129, -0.116, -0.111), (0.088, 0.104, 0.106))]),
        ("link_6_t", [(72, (0.074, -0.079, -0.079), (0.200, 0.079, 0.078))]),
    ],
    "fanuc_crx_30ia": [
        ("base_link", [(63, (-0.283, -0.142, 0.000), (0.142, 0.142, 0.180))]),
        ("link_1", [(60, (-0.121, -0.172, -0.189), (0.120, 0.121, 0.121))]),
        ("link_2", [(78, (-0.124, -0.416, -0.125), (0.125, -0.113, 1.050))]),
        ("link_3", [(81, (-0.093, -0.112, -0.092), (0.183, 0.092, 0.092))]),
        ("link_4", [(55, (0.184, -0.105, -0.078), (0.811, 0.088, 0.078))]),
        ("link_5", [(170, (-0.090, -0.075, -0.075), (0.116, 0.079, 0.074))]),
        ("link_6", [(70, (-0.064, -0.065, -0.057), (-0.003, 0.073, 0.065))]),
    ],
    "fanuc_lr_10ia10": [
        ("base_link", [(72, (-0.186, -0.111, 0.000), (0.111, 0.111, 0.201))]),
        ("link_1", [(72, (-0.115, -0.151, -0.198), (0.113, 0.154, 0.088))]),
        ("link_2", [(72, (-0.090, -0.130, -0.090), (0.091, 0.130, 0.625))]),
        ("link_3", [(72, (-0.093, -0.066, -0.065), (0.097, 0.075, 0.087))]),
        ("link_4", [(72, (0.098, -0.066, -0.051), (0.558, 0.066, 0.059))]),
        ("link_5", [(72, (-0.042, -0.035, -0.043), (0.074, 0.035, 0.042))]),
        ("link_6", [(72, (-0.012, -0.020, -0.020), (0.000, 0.020, 0.020))]),
    ],
    "fanuc_lrmate200id7l": [
        ("base_link", [(72, (-0.103, -0.095, 0.000), (0.095, 0.095, 0.169))]),
        ("link_1", [(72, (-0.085, -0.118, -0.160), (0.114, 0.117, 0.063))]),
        ("link_2", [(72, (-0.067, -0.114, -0.063), (0.064, 0.113, 0.490))]),
        ("link_3", [(72, (-0.075, -0.063, -0.052), (0.089, 0.067, 0.086))]),
        ("link_4", [(72, (0.090, -0.049, -0.050), (0.462, 0.056, 0.064))]),
        ("link_5", [(72, (-0.042, -0.035, -0.043), (0.058, 0.035, 0.042))]),
        ("link_6", [(72, (-0.022, -0.037, -0.037), (0.000, 0.037, 0.037))]),
    ],
    "fanuc_m_20ib25": [
        ("base_link", [(72, (-0.255, -0.170, 0.000), (0.173, 0.173, 0.331))]),
        ("link_1", [(72, (-0.181, -0.279, -0.317), (0.211, 0.280, 0.136))]),
        ("link_2", [(72, (-0.136, -0.205, -0.131), (0.132, 0.204, 1.036))]),
        ("link_3", [(72, (-0.136, -0.136, -0.131), (0.192, 0.137, 0.205))]),
        ("link_4", [(72, (0.169, -0.090, -0.080), (0.933, 0.114, 0.080))]),
        ("link_5", [(72, (-0.058, -0.046, -0.059), (0.094, 0.055, 0.059))]),
        ("link_6", [(72, (-0.012, -0.029, -0.029), (0.000, 0.029, 0.029))]),
    ],
    "fanuc_m_710ic45m": [
        ("base_link", [(66, (-0.310, -0.277, 0.000), (0.225, 0.275, 0.266))]),
        ("link_1", [(72, (-0.244, -0.292, -0.368), (0.320, 0.340, 0.172))]),
        ("link_2", [(72, (-0.158, 0.030, -0.158), (0.158, 0.254, 1.259))]),
        ("link_3", [(72, (-0.220, -0.219, -0.132), (0.290, 0.155, 0.300))]),
        ("link_4", [(72, (0.256, -0.113, -0.084), (1.379, 0.081, 0.084))]),
        ("link_5", [(72, (-0.092, -0.070, -0.089), (0.153, 0.094, 0.089))]),
        ("link_6", [(72, (-0.022, -0.062, -0.062), (-0.002, 0.062, 0.062))]),
    ],
    # The four Flexiv arms share hulls: the Rizon 4 and 4S links 0 to 6, the Rizon 10 and 10S
    # links 0 to 6, link 6 across all four, and the 4S and 10S link 7.
    "flexiv_rizon4": [
        ("link0", [(27, (-0.083, -0.083, -0.002), (0.083, 0.082, 0.149))]),
        ("link1", [(28, (-0.062, -0.063, 0.000), (0.061, 0.062, 0.272))]),
        ("link2", [(33, (-0.061, -0.017, -0.061), (0.061, 0.089, 0.200))]),
        ("link3", [(29, (-0.070, -0.051, 0.000), (0.050, 0.056, 0.240))]),
        ("link4", [(31, (-0.073, -0.027, -0.050), (0.051, 0.083, 0.190))]),
        ("link5", [(32, (-0.050, -0.055, 0.000), (0.050, 0.050, 0.240))]),
        ("link6", [(32, (-0.050, -0.001, -0.051), (0.107, 0.124, 0.159))]),
        ("link7", [(31, (-0.050, -0.051, 0.000), (0.049, 0.049, 0.081))]),
    ],
    "flexiv_rizon4s": [
        ("link0", ("same", "flexiv_rizon4")),
        ("link1", ("same", "flexiv_rizon4")),
        ("link2", ("same", "flexiv_rizon4")),
        ("link3", ("same", "flexiv_rizon4")),
        ("link4", ("same", "flexiv_rizon4")),
        ("link5", ("same", "flexiv_rizon4")),
        ("link6", ("same", "flexiv_rizon4")),
        ("link7", [(46, (-0.049, -0.050, 0.000), (0.051, 0.050, 0.124))]),
    ],
    "flexiv_rizon10": [
        ("link0", [(28, (-0.104, -0.105, 0.000), (0.105, 0.105, 0.205))]),
        ("link1", [(32, (-0.079, -0.087, 0.000), (0.080, 0.079, 0.319))]),
        ("link2", [(32, (-0.079, -0.001, -0.078), (0.080, 0.139, 0.223))]),
        ("link3", [(32, (-0.061, -0.062, 0.000), (0.062, 0.065, 0.285))]),
        ("link4", [(33, (-0.061, -0.001, -0.062), (0.062, 0.122, 0.200))]),
        ("link5", [(33, (-0.050, -0.067, 0.000), (0.051, 0.050, 0.240))]),
        ("link6", ("same", "flexiv_rizon4")),
        ("link7", [(32, (-0.050, -0.050, 0.000), (0.050, 0.050, 0.081))]),
    ],
    "flexiv_rizon10s": [
        ("link0", ("same", "flexiv_rizon10")),
        ("link1", ("same", "flexiv_rizon10")),
        ("link2", ("same", "flexiv_rizon10")),
        ("link3", ("same", "flexiv_rizon10")),
        ("link4", ("same", "flexiv_rizon10")),
        ("link5", ("same", "flexiv_rizon10")),
        ("link6", ("same", "flexiv_rizon4")),
        ("link7", ("same", "flexiv_rizon4s")),
    ],
    "abb_irb1200_5_90": [
        ("base_link", [(72, (-0.120, -0.120, 0.000), (0.120, 0.120, 0.200))]),
        ("link_1", [(72, (-0.110, -0.110, -0.199), (0.110, 0.110, 0.110))]),
        ("link_2", [(72, (-0.080, -0.080, -0.080), (0.080, 0.080, 0.528))]),
        ("link_3", [(72, (-0.080, -0.080, -0.080), (0.080, 0.080, 0.122))]),
        ("link_4", [(72, (-0.060, -0.060, -0.060), (0.511, 0.060, 0.060))]),
        ("link_5", [(72, (-0.050, -0.050, -0.050), (0.082, 0.050, 0.050))]),
        ("link_6", [(72, (-0.020, -0.035, -0.035), (0.000, 0.035, 0.035))]),
    ],
    "abb_irb1200_7_70": [
        ("base_link", [(72, (-0.120, -0.120, 0.000), (0.120, 0.120, 0.200))]),
        ("link_1", [(72, (-0.110, -0.110, -0.199), (0.110, 0.110, 0.110))]),
        ("link_2", [(72, (-0.080, -0.080, -0.080), (0.080, 0.080, 0.430))]),
        ("link_3", [(72, (-0.080, -0.080, -0.080), (0.080, 0.080, 0.122))]),
        ("link_4", [(72, (-0.060, -0.060, -0.060), (0.411, 0.060, 0.060))]),
        ("link_5", [(72, (-0.050, -0.050, -0.050), (0.082, 0.050, 0.050))]),
        ("link_6", [(72, (-0.020, -0.035, -0.035), (0.000, 0.035, 0.035))]),
    ],
    "abb_irb1300_7_14": [
        ("link0", [(72, (-0.140, -0.140, 0.000), (0.140, 0.140, 0.200))]),
        ("link1", [(72, (-0.130, -0.130, 0.200), (0.280, 0.130, 0.674))]),
        ("link2", [(72, (-0.090, -0.090, -0.090), (0.090, 0.090, 0.665))]),
        ("link3", [(72, (-0.090, -0.090, -0.090), (0.090, 0.090, 0.130))]),
        ("link4", [(72, (-0.065, -0.065, -0.065), (0.740, 0.065, 0.065))]),
        ("link5", [(72, (-0.055, -0.055, -0.055), (0.090, 0.055, 0.055))]),
        ("link6", [(72, (-0.020, -0.040, -0.040), (0.000, 0.040, 0.040))]),
    ],
    "abb_irb1300_10_115": [
        ("link0", [(72, (-0.140, -0.140, 0.000), (0.140, 0.140, 0.200))]),
        ("link1", [(72, (-0.130, -0.130, 0.200), (0.280, 0.130, 0.674))]),
        ("link2", [(72, (-0.090, -0.090, -0.090), (0.090, 0.090, 0.665))]),
        ("link3", [(72, (-0.090, -0.090, -0.090), (0.090, 0.090, 0.130))]),
        ("link4", [(72, (-0.065, -0.065, -0.065), (0.490, 0.065, 0.065))]),
        ("link5", [(72, (-0.055, -0.055, -0.055), (0.090, 0.055, 0.055))]),
        ("link6", [(72, (-0.020, -0.040, -0.040), (0.000, 0.040, 0.040))]),
    ],
    "abb_irb1600_6_12": [
        ("base_link", [(72, (-0.160, -0.160, 0.000), (0.160, 0.160, 0.250))]),
        ("link_1", [(72, (-0.140, -0.140, 0.250), (0.290, 0.140, 0.627))]),
        ("link_2", [(72, (-0.100, -0.100, -0.100), (0.100, 0.100, 0.575))]),
        ("link_3", [(72, (-0.100, -0.100, -0.100), (0.400, 0.100, 0.100))]),
        ("link_4", [(72, (-0.070, -0.070, -0.070), (0.370, 0.070, 0.070))]),
        ("link_5", [(72, (-0.055, -0.055, -0.055), (0.065, 0.055, 0.055))]),
        ("link_6", [(72, (-0.020, -0.040, -0.040), (0.000, 0.040, 0.040))]),
    ],
    "abb_irb2600_12_185": [
        ("base_link", [(72, (-0.250, -0.250, 0.000), (0.250, 0.250, 0.250))]),
        ("link_1", [(72, (-0.200, -0.200, -0.195), (0.350, 0.200, 0.200))]),
        ("link_2", [(72, (-0.130, -0.130, -0.130), (0.130, 0.130, 1.030))]),
        ("link_3", [(72, (-0.130, -0.130, -0.130), (0.130, 0.130, 0.245))]),
        ("link_4", [(72, (-0.090, -0.090, -0.090), (0.885, 0.090, 0.090))]),
        ("link_5", [(72, (-0.070, -0.070, -0.070), (0.085, 0.070, 0.070))]),
        ("link_6", [(72, (-0.020, -0.050, -0.050), (0.000, 0.050, 0.050))]),
    ],
    "abb_irb4600_60_205": [
        ("base_link", [(72, (-0.300, -0.300, 0.000), (0.300, 0.300, 0.300))]),
        ("link_1", [(72, (-0.250, -0.250, -0.195), (0.425, 0.250, 0.250))]),
        ("link_2", [(72, (-0.160, -0.160, -0.160), (0.160, 0.160, 1.060))]),
        ("link_3", [(72, (-0.160, -0.160, -0.160), (0.160, 0.160, 0.335))]),
        ("link_4", [(72, (-0.110, -0.110, -0.110), (1.070, 0.110, 0.110))]),
        ("link_5", [(72, (-0.080, -0.080, -0.080), (0.135, 0.080, 0.080))]),
        ("link_6", [(72, (-0.020, -0.060, -0.060), (0.000, 0.060, 0.060))]),
    ],
    "abb_irb6700_150_320": [
        ("base_link", [(72, (-0.450, -0.450, 0.000), (0.450, 0.450, 0.400))]),
        ("link_1", [(72, (-0.350, -0.350, -0.380), (0.670, 0.350, 0.350))]),
        ("link_2", [(72, (-0.220, -0.220, -0.220), (0.220, 0.220, 1.500))]),
        ("link_3", [(72, (-0.220, -0.220, -0.220), (0.220, 0.220, 0.420))]),
        ("link_4", [(72, (-0.160, -0.160, -0.160), (1.752, 0.160, 0.160))]),
        ("link_5", [(72, (-0.120, -0.120, -0.120), (0.200, 0.120, 0.120))]),
        ("link_6", [(72, (-0.020, -0.100, -0.100), (0.000, 0.100, 0.100))]),
    ],
    "abb_gofa_crb15000_10": [
        ("link0", [(72, (-0.120, -0.120, 0.000), (0.120, 0.120, 0.200))]),
        ("link1", [(72, (-0.100, -0.100, 0.200), (0.250, 0.100, 0.500))]),
        ("link2", [(72, (-0.080, -0.080, -0.080), (0.080, 0.080, 0.787))]),
        ("link3", [(72, (-0.080, -0.080, -0.080), (0.080, 0.080, 0.190))]),
        ("link4", [(72, (-0.065, -0.065, -0.065), (0.702, 0.065, 0.065))]),
        ("link5", [(72, (-0.055, -0.055, -0.055), (0.101, 0.055, 0.135))]),
        ("link6", [(72, (-0.020, -0.040, -0.040), (0.000, 0.040, 0.040))]),
    ],
    "abb_yumi_irb14000_arm": [
        ("body", [(72, (-0.040, -0.040, -0.030), (0.040, 0.040, 0.000))]),
        ("link_1", [(72, (-0.040, -0.040, 0.000), (0.070, 0.040, 0.140))]),
        ("link_2", [(72, (-0.075, -0.045, -0.045), (0.045, 0.218, 0.045))]),
        ("link_3", [(72, (-0.082, -0.040, -0.040), (0.040, 0.040, 0.119))]),
        ("link_4", [(72, (-0.040, -0.040, -0.040), (0.081, 0.205, 0.040))]),
        ("link_5", [(72, (-0.062, -0.035, -0.035), (0.035, 0.035, 0.135))]),
        ("link_6", [(72, (-0.030, -0.030, -0.030), (0.057, 0.059, 0.030))]),
        ("link_7", [(72, (-0.020, -0.020, -0.020), (0.020, 0.020, 0.000))]),
    ],
    "franka_panda": [
        ("link0", [(102, (-0.154, -0.095, 0.000), (0.072, 0.095, 0.140))]),
        ("link1", [(152, (-0.055, -0.129, -0.192), (0.055, 0.055, 0.055))]),
        ("link2", [(152, (-0.055, -0.194, -0.055), (0.055, 0.055, 0.129))]),
        ("link3", [(152, (-0.055, -0.055, -0.121), (0.138, 0.111, 0.055))]),
        ("link4", [(76, (-0.138, -0.056, -0.056), (0.056, 0.124, 0.112))]),
        ("link5", [(53, (-0.055, -0.056, -0.265), (0.055, 0.131, 0.052))]),
        ("link6", [(191, (-0.048, -0.051, -0.044), (0.132, 0.081, 0.056))]),
        ("link7", [(48, (-0.044, -0.044, 0.052), (0.081, 0.081, 0.107))]),
    ],
    "kinova_gen3_7dof": [
        ("base_link", [(72, (-0.046, -0.046, 0.000), (0.046, 0.046, 0.171))]),
        ("shoulder_link", [(72, (-0.046, -0.049, -0.174), (0.046, 0.045, -0.002))]),
        ("half_arm_1_link", [(72, (-0.046, -0.225, -0.055), (0.046, 0.046, 0.039))]),
        ("half_arm_2_link", [(72, (-0.046, -0.049, -0.256), (0.046, 0.046, -0.002))]),
        ("forearm_link", [(72, (-0.046, -0.221, -0.056), (0.046, 0.045, 0.028))]),
        ("spherical_wrist_1_link", [(72, (-0.035, -0.053, -0.141), (0.035, 0.035, -0.002))]),
        ("spherical_wrist_2_link", [(72, (-0.035, -0.118, -0.053), (0.035, 0.035, 0.034))]),
        ("bracelet_no_vision_link", [(72, (-0.038, -0.037, -0.064), (0.038, 0.037, 0.000))]),
    ],
    "kuka_iiwa7": [
        ("link_0", [(41, (-0.113, -0.104, -0.002), (0.103, 0.104, 0.155))]),
        ("link_1", [(82, (-0.068, -0.114, -0.193), (0.069, 0.067, 0.068))]),
        ("link_2", [(72, (-0.068, -0.217, -0.068), (0.068, 0.069, 0.114))]),
        ("link_3", [(58, (-0.069, -0.069, -0.193), (0.068, 0.114, 0.069))]),
        ("link_4", [(84, (-0.068, -0.217, -0.114), (0.068, 0.068, 0.068))]),
        ("link_5", [(67, (-0.068, -0.099, -0.193), (0.068, 0.068, 0.051))]),
        ("link_6", [(84, (-0.067, -0.081, -0.071), (0.066, 0.086, 0.067))]),
        ("link_7", [(53, (-0.052, -0.051, -0.055), (0.052, 0.052, 0.003))]),
    ],
    "kuka_kr6_r700_sixx": [
        ("base_link", [(72, (-0.221, -0.107, 0.000), (0.107, 0.107, 0.261))]),
        ("link_1", [(72, (-0.110, -0.138, -0.183), (0.133, 0.135, 0.086))]),
        ("link_2", [(72, (-0.089, -0.129, -0.089), (0.403, 0.122, 0.089))]),
        ("link_3", [(72, (-0.076, -0.067, -0.075), (0.117, 0.067, 0.092))]),
        ("link_4", [(72, (0.107, -0.066, -0.055), (0.408, 0.069, 0.073))]),
        ("link_5", [(72, (-0.039, -0.039, -0.040), (0.079, 0.039, 0.039))]),
        ("link_6", [(72, (-0.014, -0.020, -0.020), (0.000, 0.020, 0.020))]),
    ],
    "kuka_kr70_r2100": [
        ("base_link", [(72, (-0.461, -0.240, 0.000), (0.240, 0.240, 0.255))]),
        ("link_1", [(72, (-0.268, -0.394, -0.518), (0.353, 0.217, 0.066))]),
        ("link_2", [(72, (-0.140, -0.183, -0.276), (0.993, 0.143, -0.025))]),
        ("link_3", [(72, (-0.203, -0.162, -0.051), (0.347, 0.159, 0.397))]),
        ("link_4", [(72, (-0.093, -0.087, -0.819), (0.093, 0.143, -0.032))]),
        ("link_5", [(72, (-0.092, -0.091, -0.171), (0.176, 0.091, 0.028))]),
        ("link_6", [(72, (-0.064, -0.064, -0.036), (0.064, 0.064, 0.004))]),
    ],
    "mecademic_meca500": [
        ("base", [(72, (-0.086, -0.045, 0.000), (0.045, 0.045, 0.091))]),
        ("j1", [(72, (-0.042, -0.051, 0.000), (0.042, 0.050, 0.077))]),
        ("j2", [(72, (-0.040, -0.051, -0.031), (0.032, 0.050, 0.163))]),
        ("j3", [(72, (-0.027, -0.032, -0.040), (0.062, 0.036, 0.061))]),
        ("j4", [(72, (0.061, -0.036, -0.022), (0.142, 0.033, 0.023))]),
        ("j5", [(72, (-0.022, -0.023, -0.023), (0.069, 0.038, 0.022))]),
        ("j6", [(72, (-0.011, -0.010, -0.010), (0.000, 0.010, 0.010))]),
    ],
    "ufactory_xarm7": [
        ("link_base", [(72, (-0.092, -0.063, 0.000), (0.063, 0.063, 0.155))]),
        ("link1", [(72, (-0.048, -0.056, -0.112), (0.048, 0.075, 0.047))]),
        ("link2", [(72, (-0.047, -0.192, -0.042), (0.047, 0.047, 0.118))]),
        ("link3", [(72, (-0.042, -0.067, -0.101), (0.094, 0.067, 0.042))]),
        ("link4", [(72, (-0.043, -0.169, -0.042), (0.120, 0.042, 0.107))]),
        ("link5", [(72, (-0.042, -0.042, -0.173), (0.042, 0.085, 0.037))]),
        ("link6", [(72, (-0.037, -0.038, -0.037), (0.113, 0.069, 0.057))]),
        ("link7", [(72, (-0.037, -0.052, -0.028), (0.037, 0.037, 0.000))]),
    ],
}

# ABB arms without a reference: each link is the box that covers it from its joint to the next
# joint, grown by how far the same link of the nearest sibling with a reference stands out beyond
# its own joint-to-joint span. Per model, the position of the next joint in each link's frame
# (link 0 to link 6; the flange of link 6 sits at its origin), as the model's chain gives it.
NEXT_JOINTS: dict[str, list[tuple[float, float, float]]] = {
    "abb_irb1600_6_12": [(0, 0, 0), (0.15, 0, 0.4865), (0, 0, 0.475), (0.3, 0, 0), (0.3, 0, 0), (0.065, 0, 0),
                         (0, 0, 0)],
    "abb_irb4600_60_205": [(0, 0, 0.495), (0.175, 0, 0), (0, 0, 0.9), (0, 0, 0.175), (0.96, 0, 0), (0.135, 0, 0),
                           (0, 0, 0)],
    "abb_irb1300_7_14": [(0, 0, 0), (0.15, 0, 0.544), (0, 0, 0.575), (0, 0, 0.04), (0.675, 0, 0), (0.09, 0, 0),
                         (0, 0, 0)],
    "abb_irb1300_10_115": [(0, 0, 0), (0.15, 0, 0.544), (0, 0, 0.575), (0, 0, 0.04), (0.425, 0, 0), (0.09, 0, 0),
                           (0, 0, 0)],
    "abb_gofa_crb15000_10": [(0, 0, 0), (0.15, 0, 0.4), (0, 0, 0.707), (0, 0, 0.11), (0.637, 0, 0),
                             (0.101, 0, 0.08), (0, 0, 0)],
    "abb_irb2600_12_185": [(0, 0, 0.445), (0.15, 0, 0), (0, 0, 0.9), (0, 0, 0.115), (0.795, 0, 0), (0.085, 0, 0),
                           (0, 0, 0)],
    "abb_irb6700_150_320": [(0, 0, 0.78), (0.32, 0, 0), (0, 0, 1.28), (0, 0, 0.2), (1.5925, 0, 0), (0.2, 0, 0),
                            (0, 0, 0)],
}
# Model without a reference -> its nearest sibling with one (by size and build).
SIBLINGS = {
    "abb_irb1300_7_14": "abb_irb1600_6_12",
    "abb_irb1300_10_115": "abb_irb1600_6_12",
    "abb_gofa_crb15000_10": "abb_irb1600_6_12",
    "abb_irb2600_12_185": "abb_irb4600_60_205",
    "abb_irb6700_150_320": "abb_irb4600_60_205",
}

REFERENCE = Path(__file__).resolve().parent.parent / "tests" / "data" / "catalogue" / "reference_link_hulls.json"

HEADER = """\
// Generated by tools/generate_link_hulls.py from its model table; do not edit by hand.
// Convex link hulls of the {model} model: float vertex triples in metres in each link's
// frame and 1-based, counter-clockwise (seen from outside) vertex-index triples.
#pragma once

#include <cstdint>

#include "../catalogue_table.hpp"
"""


def convex_hull(points: np.ndarray) -> list[tuple[int, int, int]]:
    """Incremental hull; triangles wound counter-clockwise seen from outside."""
    n = len(points)
    scale = float(np.abs(points).max())
    eps = 1e-12 * scale

    def plane(face):
        a, b, c = (points[i] for i in face)
        normal = np.cross(b - a, c - a)
        normal /= np.linalg.norm(normal)
        return normal, float(normal @ a)

    i0 = 0
    i1 = int(np.argmax(np.linalg.norm(points - points[i0], axis=1)))
    line = points[i1] - points[i0]
    i2 = int(np.argmax(np.linalg.norm(np.cross(points - points[i0], line), axis=1)))
    normal = np.cross(points[i1] - points[i0], points[i2] - points[i0])
    heights = (points - points[i0]) @ normal
    i3 = int(np.argmax(np.abs(heights)))
    if heights[i3] > 0:
        i1, i2 = i2, i1
    faces = [(i0, i1, i2), (i0, i3, i1), (i1, i3, i2), (i2, i3, i0)]
    planes = [plane(f) for f in faces]

    for p in range(n):
        if p in (i0, i1, i2, i3):
            continue
        visible = [k for k, (nrm, off) in enumerate(planes) if nrm @ points[p] - off > eps]
        if not visible:
            raise ValueError(f"point {p} is not a vertex of the hull")
        visible_edges = set()
        for k in visible:
            a, b, c = faces[k]
            visible_edges.update(((a, b), (b, c), (c, a)))
        horizon = [(a, b) for (a, b) in visible_edges if (b, a) not in visible_edges]
        keep = [k for k in range(len(faces)) if k not in set(visible)]
        faces = [faces[k] for k in keep] + [(a, b, p) for (a, b) in sorted(horizon)]
        planes = [planes[k] for k in keep] + [plane((a, b, p)) for (a, b) in sorted(horizon)]
    return faces


def box_corners(lo, hi) -> np.ndarray:
    lo = np.asarray(lo, dtype=float)
    hi = np.asarray(hi, dtype=float)
    if not np.all(hi > lo):
        raise ValueError(f"empty box {lo.tolist()} .. {hi.tolist()}")
    return np.array([[(hi if (k >> axis) & 1 else lo)[axis] for axis in range(3)] for k in range(8)])


def hull_of(key: str, points: np.ndarray) -> tuple[np.ndarray, list[tuple[int, int, int]]]:
    """Triangles of the hull of points that are all its vertices, on their float32 values."""
    vertices = np.asarray(points, dtype=np.float32)
    faces = convex_hull(vertices.astype(np.float64))
    used = {i for face in faces for i in face}
    if len(used) != len(vertices) or len(faces) != 2 * len(vertices) - 4:
        raise RuntimeError(f"{key}: not every point is a vertex of its hull")
    return vertices, faces


def load_reference(path: Path) -> dict[str, dict[str, np.ndarray]]:
    data = json.loads(path.read_text())
    return {model: {link: np.array(entry["vertices"], dtype=float) for link, entry in item["links"].items()}
            for model, item in data.items()}


def joint_to_joint_box(model: str, name: str, reference) -> np.ndarray:
    index = [link for link, _ in MODELS[model]].index(name)
    sibling = SIBLINGS[model]
    points = reference[sibling][MODELS[sibling][index][0]]
    span_s = np.array([[0.0, 0.0, 0.0], NEXT_JOINTS[sibling][index]])
    span = np.array([[0.0, 0.0, 0.0], NEXT_JOINTS[model][index]])
    lo = span.min(axis=0) + (points.min(axis=0) - span_s.min(axis=0))
    hi = span.max(axis=0) + (points.max(axis=0) - span_s.max(axis=0))
    return box_corners(lo, hi)


def resolve(model: str, name: str, reference) -> tuple[str, object]:
    """("same", owner model) for a shared hull, or ("own", [point arrays, one per part])."""
    parts = dict(MODELS[model])[name]
    own = reference.get(model, {}).get(name)
    if isinstance(parts, tuple):
        owner = parts[1]
        kind, owner_parts = resolve(owner, name, reference)
        if kind != "own":
            raise ValueError(f"{model}/{name}: {owner} does not own its {name} hull")
        if own is None or (len(owner_parts) == 1 and np.array_equal(own, owner_parts[0])):
            return "same", owner
        return "own", [own]
    if own is not None:
        return "own", [own]
    if model in SIBLINGS:
        return "own", [joint_to_joint_box(model, name, reference)]
    return "own", [box_corners(lo, hi) for _, lo, hi in parts]


def identifier(name: str) -> str:
    return "".join(ch if ch.isalnum() else "_" for ch in name)


def float_literal(value: np.float32) -> str:
    text = f"{float(value):.9g}"
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def emit_part(out: list[str], symbol: str, vertices: np.ndarray, faces) -> None:
    out.append(f"inline constexpr float {symbol}_vertices[] = {{")
    for v in vertices:
        out.append("    " + ", ".join(float_literal(x) for x in v) + ",")
    out.append("};")
    out.append(f"inline constexpr std::uint32_t {symbol}_triangles[] = {{")
    for face in faces:
        out.append("    " + ", ".join(str(i + 1) for i in face) + ",")
    out.append("};")


def render(model: str, reference) -> str:
    out = [HEADER.format(model=model)]
    resolved = [(name, resolve(model, name, reference)) for name, _ in MODELS[model]]
    shared = sorted({source for _, (kind, source) in resolved if kind == "same"})
    for other in shared:
        out.append(f'#include "{other}.hpp"')
    out.append("")
    out.append(f"namespace orvalt::robots::hulls::{model} {{")
    out.append("")
    link_rows = []
    for name, (kind, source) in resolved:
        symbol = identifier(name)
        if kind == "same":
            link_rows.append(f'    {{"{name}", {source}::{symbol}_parts}},')
            continue
        part_rows = []
        for index, points in enumerate(source):
            part_symbol = symbol if len(source) == 1 else f"{symbol}_{index}"
            vertices, faces = hull_of(f"{model}/{name}/{index}", points)
            emit_part(out, part_symbol, vertices, faces)
            part_rows.append(f"    {{{part_symbol}_vertices, {part_symbol}_triangles}},")
        out.append(f"inline constexpr catalogue::HullPart {symbol}_parts[] = {{")
        out.extend(part_rows)
        out.append("};")
        out.append("")
        link_rows.append(f'    {{"{name}", {symbol}_parts}},')
    out.append("inline constexpr catalogue::LinkHull links[] = {")
    out.extend(link_rows)
    out.append("};")
    out.append("")
    out.append(f"}}  // namespace orvalt::robots::hulls::{model}")
    return "\n".join(out) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the files on disk instead of writing")
    parser.add_argument("--output", type=Path,
                        default=Path(__file__).resolve().parent.parent / "robots" / "models" / "hulls")
    parser.add_argument("--reference", type=Path, default=REFERENCE, help="reference link hulls (JSON)")
    parser.add_argument("models", nargs="*", help="model ids (default: all)")
    args = parser.parse_args()

    models = args.models or list(MODELS)
    reference = load_reference(args.reference)
    for model, links in reference.items():
        names = {name for name, _ in MODELS.get(model, [])}
        unknown = sorted(set(links) - names)
        if model not in MODELS or unknown:
            parser.error(f"reference names a link the table does not have: {model!r} {unknown}")
    stale = []
    args.output.mkdir(parents=True, exist_ok=True)
    for model in models:
        if model not in MODELS:
            parser.error(f"unknown model id {model!r}")
        text = render(model, reference)
        path = args.output / f"{model}.hpp"
        if args.check:
            if not path.exists() or path.read_text() != text:
                stale.append(path)
        else:
            path.write_text(text)
    for path in stale:
        print(f"out of date: {path}", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
