// Points in Jacobian coordinates (X:Y:Z, the point X/Z^2, Y/Z^3; Z = 0 for the neutral
// element) for arithmetic on public values only: a doubling costs 3M + 5S against the 10M + 3S
// of the complete formulas, which pays in the long doubling chain of verification. The
// additions are incomplete and branch on their operands (neutral element, equal or opposite
// points), so nothing here may ever see a secret.
#pragma once

#include "crypto/ec/ec_point.h"

namespace tessary::ec {

template <class Curve>
struct JacobianPoint {
    using Elem = typename Curve::F::Elem;
    Elem X, Y, Z;

    static JacobianPoint Identity() { return {Curve::F::One(), Curve::F::One(), Elem{}}; }
};

template <class Curve>
struct JacobianOps {
    using F = typename Curve::F;
    using Elem = typename F::Elem;
    using J = JacobianPoint<Curve>;
    using A = AffinePoint<Curve>;

    static bool IsIdentity(const J& p) { return F::IsZero(p.Z) != 0; }

    static J FromAffine(const A& p) { return {p.X, p.Y, F::One()}; }

    // (X : Y : Z) in homogeneous projective coordinates as (X·Z : Y·Z^2 : Z).
    static J FromProjective(const Point<Curve>& p) {
        J r;
        F::Mul(r.X, p.X, p.Z);
        F::Sqr(r.Y, p.Z);
        F::Mul(r.Y, r.Y, p.Y);
        r.Z = p.Z;
        return r;
    }

    // The same point in homogeneous projective coordinates: (X·Z : Y : Z^3).
    static Point<Curve> ToProjective(const J& p) {
        if (IsIdentity(p)) return Point<Curve>::Identity();
        Point<Curve> r;
        F::Mul(r.X, p.X, p.Z);
        r.Y = p.Y;
        F::Sqr(r.Z, p.Z);
        F::Mul(r.Z, r.Z, p.Z);
        return r;
    }

    // r = 2p with a = -3; the neutral element doubles to itself (Z stays 0). r may alias p.
    static void Double(J& r, const J& p) {
        Elem delta, gamma, beta, alpha, t, u;
        F::Sqr(delta, p.Z);
        F::Sqr(gamma, p.Y);
        F::Mul(beta, p.X, gamma);
        F::Sub(t, p.X, delta);
        F::Add(u, p.X, delta);
        F::Mul(alpha, t, u);
        F::Add(t, alpha, alpha);
        F::Add(alpha, t, alpha);  // 3(X - delta)(X + delta)
        F::Add(t, p.Y, p.Z);
        F::Sqr(t, t);
        F::Sub(t, t, gamma);
        F::Sub(r.Z, t, delta);  // (Y + Z)^2 - gamma - delta = 2YZ
        F::Add(beta, beta, beta);
        F::Add(beta, beta, beta);  // 4 beta
        F::Sqr(t, alpha);
        F::Add(u, beta, beta);
        F::Sub(r.X, t, u);  // alpha^2 - 8 beta
        F::Sub(t, beta, r.X);
        F::Mul(t, alpha, t);
        F::Sqr(u, gamma);
        F::Add(u, u, u);
        F::Add(u, u, u);
        F::Add(u, u, u);  // 8 gamma^2
        F::Sub(r.Y, t, u);
    }

    // The common end of both additions, from the two points brought to one denominator
    // (u1, s1 for the one, u2, s2 for the other, zProduct the product of their Z): equal points
    // are doubled (same stands for either), opposite ones give the neutral element. None of
    // the inputs may alias r.
    static void Finish(J& r, const Elem& u1, const Elem& s1, const Elem& u2, const Elem& s2,
                       const Elem& zProduct, const J& same) {
        Elem h, rr;
        F::Sub(h, u2, u1);
        F::Sub(rr, s2, s1);
        if (F::IsZero(h) != 0) {
            if (F::IsZero(rr) != 0)
                Double(r, same);
            else
                r = J::Identity();
            return;
        }
        Elem hh, hhh, v, t;
        F::Sqr(hh, h);
        F::Mul(hhh, hh, h);
        F::Mul(v, u1, hh);
        F::Sqr(t, rr);
        F::Sub(t, t, hhh);
        F::Sub(t, t, v);
        F::Sub(r.X, t, v);  // rr^2 - h^3 - 2v
        F::Sub(t, v, r.X);
        F::Mul(t, rr, t);
        F::Mul(hhh, s1, hhh);
        F::Sub(r.Y, t, hhh);
        F::Mul(r.Z, zProduct, h);
    }

    // r = p + q for any two points. r may alias p or q.
    static void Add(J& r, const J& p, const J& q) {
        if (IsIdentity(p)) {
            r = q;
            return;
        }
        if (IsIdentity(q)) {
            r = p;
            return;
        }
        Elem zp2, zq2, u1, u2, s1, s2, z;
        F::Sqr(zp2, p.Z);
        F::Sqr(zq2, q.Z);
        F::Mul(u1, p.X, zq2);
        F::Mul(u2, q.X, zp2);
        F::Mul(s1, p.Y, zq2);
        F::Mul(s1, s1, q.Z);
        F::Mul(s2, q.Y, zp2);
        F::Mul(s2, s2, p.Z);
        F::Mul(z, p.Z, q.Z);
        const J pCopy = p;
        Finish(r, u1, s1, u2, s2, z, pCopy);
    }

    // r = p + q for an affine q. r may alias p.
    static void AddAffine(J& r, const J& p, const A& q) {
        if (IsIdentity(p)) {
            r = FromAffine(q);
            return;
        }
        Elem zp2, u2, s2;
        F::Sqr(zp2, p.Z);
        F::Mul(u2, q.X, zp2);
        F::Mul(s2, q.Y, zp2);
        F::Mul(s2, s2, p.Z);
        const J pCopy = p;
        Finish(r, pCopy.X, pCopy.Y, u2, s2, pCopy.Z, pCopy);
    }

    static void Negate(J& r, const J& p) {
        r.X = p.X;
        F::Neg(r.Y, p.Y);
        r.Z = p.Z;
    }
};

}  // namespace tessary::ec
