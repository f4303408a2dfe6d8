// Points of a short Weierstrass curve with a = -3 in homogeneous projective coordinates
// (X:Y:Z, the point X/Z, Y/Z; the neutral element is (0:1:0)), added and doubled with the
// complete formulas of Renes, Costello and Batina (2016, algorithms 4 to 6): one formula for
// every pair of points, the neutral element and doublings included, so no operation branches on
// what its points are.
#pragma once

#include "crypto/ec/ec_field.h"

namespace tessary::ec {

template <class Curve>
struct Point {
    using F = typename Curve::F;
    using Elem = typename F::Elem;
    Elem X, Y, Z;

    static Point Identity() { return {F::Zero(), F::One(), F::Zero()}; }
};

// An affine point (x, y); it cannot stand for the neutral element.
template <class Curve>
struct AffinePoint {
    using Elem = typename Curve::F::Elem;
    Elem X, Y;
};

template <class Curve>
struct PointOps {
    using F = typename Curve::F;
    using Elem = typename F::Elem;
    using P = Point<Curve>;
    using A = AffinePoint<Curve>;

    // r = p + q for any two points (algorithm 4). r may alias p or q.
    static void Add(P& r, const P& p, const P& q) {
        Elem t0, t1, t2, t3, t4, X3, Y3;
        F::Mul(t0, p.X, q.X);
        F::Mul(t1, p.Y, q.Y);
        F::Mul(t2, p.Z, q.Z);
        F::Add(t3, p.X, p.Y);
        F::Add(t4, q.X, q.Y);
        F::Mul(t3, t3, t4);
        F::Add(t4, t0, t1);
        F::Sub(t3, t3, t4);
        F::Add(t4, p.Y, p.Z);
        F::Add(X3, q.Y, q.Z);
        F::Mul(t4, t4, X3);
        F::Add(X3, t1, t2);
        F::Sub(t4, t4, X3);
        F::Add(X3, p.X, p.Z);
        F::Add(Y3, q.X, q.Z);
        F::Mul(X3, X3, Y3);
        F::Add(Y3, t0, t2);
        F::Sub(Y3, X3, Y3);
        FinishAdd(r, t0, t1, t2, t3, t4, Y3);
    }

    // r = p + q for an affine q (algorithm 5): complete for every p, q being a curve point.
    static void AddAffine(P& r, const P& p, const A& q) {
        Elem t0, t1, t3, t4, Y3;
        F::Mul(t0, p.X, q.X);
        F::Mul(t1, p.Y, q.Y);
        F::Add(t3, q.X, q.Y);
        F::Add(t4, p.X, p.Y);
        F::Mul(t3, t3, t4);
        F::Add(t4, t0, t1);
        F::Sub(t3, t3, t4);
        F::Mul(t4, q.Y, p.Z);
        F::Add(t4, t4, p.Y);
        F::Mul(Y3, q.X, p.Z);
        F::Add(Y3, Y3, p.X);
        Elem t2 = p.Z;
        FinishAdd(r, t0, t1, t2, t3, t4, Y3);
    }

    // The steps both additions end with, from Z3 = b*t2 on, given t0 = X1*X2, t1 = Y1*Y2,
    // t2 = Z1*Z2 (Z1 for an affine q), and t3, t4 and Y3 as they leave them.
    static void FinishAdd(P& r, Elem& t0, Elem& t1, Elem& t2, const Elem& t3, const Elem& t4,
                          Elem& Y3) {
        const Elem& b = Curve::B;
        Elem X3, Z3;
        F::Mul(Z3, b, t2);
        F::Sub(X3, Y3, Z3);
        F::Add(Z3, X3, X3);
        F::Add(X3, X3, Z3);
        F::Sub(Z3, t1, X3);
        F::Add(X3, t1, X3);
        F::Mul(Y3, b, Y3);
        F::Add(t1, t2, t2);
        F::Add(t2, t1, t2);
        F::Sub(Y3, Y3, t2);
        F::Sub(Y3, Y3, t0);
        F::Add(t1, Y3, Y3);
        F::Add(Y3, t1, Y3);
        F::Add(t1, t0, t0);
        F::Add(t0, t1, t0);
        F::Sub(t0, t0, t2);
        F::Mul(t1, t4, Y3);
        F::Mul(t2, t0, Y3);
        F::Mul(Y3, X3, Z3);
        F::Add(Y3, Y3, t2);
        F::Mul(X3, t3, X3);
        F::Sub(X3, X3, t1);
        F::Mul(Z3, t4, Z3);
        F::Mul(t1, t3, t0);
        F::Add(Z3, Z3, t1);
        r.X = X3;
        r.Y = Y3;
        r.Z = Z3;
    }

    // r = 2p (algorithm 6). r may alias p.
    static void Double(P& r, const P& p) {
        const Elem& b = Curve::B;
        Elem t0, t1, t2, t3, X3, Y3, Z3;
        F::Sqr(t0, p.X);
        F::Sqr(t1, p.Y);
        F::Sqr(t2, p.Z);
        F::Mul(t3, p.X, p.Y);
        F::Add(t3, t3, t3);
        F::Mul(Z3, p.X, p.Z);
        F::Add(Z3, Z3, Z3);
        F::Mul(Y3, b, t2);
        F::Sub(Y3, Y3, Z3);
        F::Add(X3, Y3, Y3);
        F::Add(Y3, X3, Y3);
        F::Sub(X3, t1, Y3);
        F::Add(Y3, t1, Y3);
        F::Mul(Y3, X3, Y3);
        F::Mul(X3, X3, t3);
        F::Add(t3, t2, t2);
        F::Add(t2, t2, t3);
        F::Mul(Z3, b, Z3);
        F::Sub(Z3, Z3, t2);
        F::Sub(Z3, Z3, t0);
        F::Add(t3, Z3, Z3);
        F::Add(Z3, Z3, t3);
        F::Add(t3, t0, t0);
        F::Add(t0, t3, t0);
        F::Sub(t0, t0, t2);
        F::Mul(t0, t0, Z3);
        F::Add(Y3, Y3, t0);
        F::Mul(t0, p.Y, p.Z);
        F::Add(t0, t0, t0);
        F::Mul(Z3, t0, Z3);
        F::Sub(X3, X3, Z3);
        F::Mul(Z3, t0, t1);
        F::Add(Z3, Z3, Z3);
        F::Add(Z3, Z3, Z3);
        r.X = X3;
        r.Y = Y3;
        r.Z = Z3;
    }

    static void Negate(P& r, const P& p) {
        r.X = p.X;
        F::Neg(r.Y, p.Y);
        r.Z = p.Z;
    }

    static bool IsIdentity(const P& p) { return F::IsZero(p.Z) != 0; }

    // x^3 - 3x + b, the square of y for a point with abscissa x.
    static void CurveRhs(Elem& rhs, const Elem& x) {
        Elem t;
        F::Sqr(rhs, x);
        F::Mul(rhs, rhs, x);
        F::Add(t, x, x);
        F::Add(t, t, x);
        F::Sub(rhs, rhs, t);
        F::Add(rhs, rhs, Curve::B);
    }

    // y^2 = x^3 - 3x + b for affine coordinates below p.
    static bool IsOnCurve(const Elem& x, const Elem& y) {
        Elem lhs, rhs;
        F::Sqr(lhs, y);
        CurveRhs(rhs, x);
        return F::Equal(lhs, rhs) != 0;
    }

    // The affine coordinates of a point other than the neutral element.
    static void ToAffine(Elem& x, Elem& y, const P& p) {
        Elem zInv;
        F::Inv(zInv, p.Z);
        F::Mul(x, p.X, zInv);
        F::Mul(y, p.Y, zInv);
    }

    static P FromAffine(const Elem& x, const Elem& y) { return {x, y, F::One()}; }
};

}  // namespace tessary::ec
