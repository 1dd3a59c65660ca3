package com.korven;

/** The user's rights as a sign-in returns them. */
public final class UserRights {
    /** Non-zero: the user holds every right. */
    public int bIfAllPop;
    /** The right numbers, {@link #iUserPopNum} of them used. */
    public byte[] ucUserPopTable;
    public int iUserPopNum;

    public boolean all() {
        return bIfAllPop != 0;
    }
}
