#!/usr/bin/python3
"""VBx without speaker-turn transitions (Landini et al., "Bayesian HMM clustering of x-vector
sequences (VBx) in speaker diarization", the mixture form), in numpy, on random rho features.

Each case holds the features, the variances phi, the warm-start labels, the parameters and the
gamma, pi and ELBO values after the iterations.
"""
import json

import numpy as np


def smoothed_warm_start(labels, speakers, smoothing):
    gamma = np.zeros((len(labels), speakers))
    gamma[np.arange(len(labels)), np.clip(labels, 0, speakers - 1)] = 1.0
    gamma = np.exp(smoothing * gamma - (smoothing * gamma).max(axis=1, keepdims=True))
    return gamma / gamma.sum(axis=1, keepdims=True)


def vbx(X, phi, gamma, Fa, Fb, max_iterations, epsilon):
    T, D = X.shape
    S = gamma.shape[1]
    phi = np.maximum(phi, 1e-12)
    rho = X * np.sqrt(phi)
    G = -0.5 * (np.sum(X ** 2, axis=1) + D * np.log(2 * np.pi))
    pi = np.full(S, 1.0 / S)
    elbos = []
    previous = -np.finfo(float).max
    for iteration in range(max_iterations):
        invL = 1.0 / (1 + Fa / Fb * gamma.sum(axis=0)[:, None] * phi)
        alpha = Fa / Fb * invL * gamma.T.dot(rho)
        log_p = Fa * (rho.dot(alpha.T) - 0.5 * (invL + alpha ** 2).dot(phi) + G[:, None])
        z = log_p + np.log(np.maximum(pi, 1e-8))
        m = z.max(axis=1, keepdims=True)
        log_px = (m + np.log(np.exp(z - m).sum(axis=1, keepdims=True)))[:, 0]
        gamma = np.exp(z - log_px[:, None])
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = log_px.sum() + Fb * 0.5 * np.sum(np.log(invL) - invL - alpha ** 2 + 1)
        elbos.append(float(elbo))
        if iteration > 0 and abs(elbo - previous) < epsilon:
            break
        previous = elbo
    return gamma, pi, elbos


rng = np.random.default_rng(20261214)
cases = []
for T, D, S, true_speakers, Fa, Fb, iterations, epsilon in [(60, 8, 3, 3, 0.07, 0.8, 20, 1e-4),
                                                           (300, 128, 5, 3, 0.07, 0.8, 20, 1e-4),
                                                           (200, 32, 4, 4, 0.3, 17.0, 40, 1e-9)]:
    centres = rng.normal(scale=3.0, size=(true_speakers, D))
    truth = rng.integers(0, true_speakers, size=T)
    X = centres[truth] + rng.normal(size=(T, D))
    phi = rng.uniform(0.5, 20.0, size=D)
    labels = np.where(rng.uniform(size=T) < 0.8, truth % S, rng.integers(0, S, size=T))
    gamma, pi, elbos = vbx(X, phi, smoothed_warm_start(labels, S, 7.0), Fa, Fb, iterations, epsilon)
    cases.append({"X": X.tolist(), "phi": phi.tolist(), "labels": labels.tolist(), "Fa": Fa, "Fb": Fb,
                  "maxIterations": iterations, "epsilon": epsilon, "gamma": gamma.tolist(), "pi": pi.tolist(),
                  "elbos": elbos})
print(json.dumps(cases))
