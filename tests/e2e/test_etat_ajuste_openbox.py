"""The fit of a saved window state on a small screen, under a window manager."""

from test_etat_ajuste import (SCREEN, test_un_etat_demesure_est_ajuste_et_n_est_pas_reecrit,  # noqa: F401
                              test_un_etat_qui_tient_garde_sa_taille_et_sa_place,
                              test_un_etat_trop_grand_pour_l_ecran_est_ajuste_et_centre)

WINDOW_MANAGER = True
