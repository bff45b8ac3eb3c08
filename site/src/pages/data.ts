import { startFilesPage } from './files';

void startFilesPage('data');
